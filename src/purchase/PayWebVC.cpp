#include "PayWebVC.h"

#include <QUrlQuery>

#include "BXPay.h"
#include "BuyVM.h"
#include "HUD.h"
#include "Localized.h"
#include "ServiceHosts.h"
#include "SpotLightManager.h"
#include "base/TimeSource.h"

#include <cstdio>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "PayWebVC";
} // namespace

namespace {

void trace(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Text of the page for a trace line: control characters show as "?", so
// that an address cannot drive the terminal.
QString shown(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text;
}

// The parameters of a return link, by key: {key: value, ...}.
QString dictionaryText(const QHash<QString, QString> &parameters)
{
    QStringList keys = parameters.keys();
    keys.sort();
    QStringList pairs;
    for (const QString &key : std::as_const(keys))
        pairs.append(shown(key) + QStringLiteral(": ") + shown(parameters.value(key)));
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

std::optional<BXOrder> &PayWebVC::currentPayOrder()
{
    static std::optional<BXOrder> order;
    return order;
}

PayWebVC::PayWebVC(const QString &url, const QString &intentOrderId, qint64 intentPrice, const QString &uid,
                   QObject *parent)
    : WebVC(url, parent), uid(uid), intentPrice(intentPrice), intentOrderId(intentOrderId)
{
}

PayWebVC::~PayWebVC()
{
    if (hud)
        hud->dismiss();
}

QNetworkRequest PayWebVC::makeRequest(QNetworkRequest request)
{
    request = WebVC::makeRequest(request);
    auto add = [&request](const char *name, const QString &value) {
        if (!request.hasRawHeader(QByteArray(name)))
            request.setRawHeader(QByteArray(name), value.toUtf8());
    };
    add("orderNumber", intentOrderId);
    add("remark", QStringLiteral("0"));
    add("price", QString::number(intentPrice));
    add("deviceOs", QStringLiteral("1"));
    return request;
}

namespace {

// The address as the markers are looked for in it: the whole text, its
// query included.
QString addressText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

bool PayWebVC::isReturnLink(const QUrl &url)
{
    return addressText(url).contains(QLatin1String("bxpay://lorin"));
}

bool PayWebVC::isWeChatLink(const QUrl &url)
{
    return addressText(url).contains(QLatin1String("weixin://wap/pay"));
}

void PayWebVC::viewDidLoad()
{
    WebVC::viewDidLoad();
    askAboutOtherSchemes();
}

void PayWebVC::loadURL()
{
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!address.isEmpty() && !ServiceHosts::isWebAddress(address)) {
        // The web view would ask about such an address before going nowhere.
        decidePolicy(address, WebNavigationType::Other, true);
        return;
    }
    WebVC::loadURL();
}

std::optional<bool> PayWebVC::ownDecision(const QUrl &url, bool isMainFrame)
{
    trace(QStringLiteral("--pay web url: -->") + url.toString(QUrl::RemoveQuery));
    if (url.isEmpty())
        return false;
    if (!isMainFrame)
        return std::nullopt;
    if (isWeChatLink(url)) {
        handleWeChatLink();
        return false;
    }
    if (isReturnLink(url)) {
        // An ordinary web address that holds the marker is followed, unless
        // it repeats the current order; the link itself is no web address
        // and goes nowhere.
        return handleReturnLink(url);
    }
    return std::nullopt;
}

void PayWebVC::newWindowRequested(const QUrl &url, WebNavigationType type)
{
    // Decided as a navigation of this page; the window itself never opens.
    decidePolicy(url, type, true);
}

void PayWebVC::handleWeChatLink()
{
    if (std::optional<BXOrder> held = currentPayOrder()) {
        held->type = QStringLiteral("WX");
        if (complete)
            complete(VCCompleteDictionary{{VCCompleteKey(), QVariant::fromValue(*held)}});
        forcePop = true;
        BuyVM::shared().startPolling(*held);
    }
    if (hud)
        hud->dismiss();
}

bool PayWebVC::handleReturnLink(const QUrl &url)
{
    hud = (new HUD(Localized::text(kTexts, "正在请求...")))->show(std::nullopt, nullptr, HUD::UIStyle::load(), true, 1.5);
    if (m_creating)
        return true; // one order at a time: the link of a second click waits for nothing
    const QHash<QString, QString> query = queryParameters(url);
    const QString payType = query.value(QStringLiteral("pay_type"));
    const QString orderId = query.value(QStringLiteral("order_id"));
    const QString remark = query.value(QStringLiteral("remark"));
    bool ok = false;
    const QString priceText = query.value(QStringLiteral("price"));
    qint64 price = priceText.toLongLong(&ok);
    if (!ok || price < 0 || priceText.startsWith(QLatin1Char('+')))
        price = 0;
    trace(QStringLiteral("handleURL:") + shown(addressText(url)));
    trace(QStringLiteral("handleURL: parameters ") + dictionaryText(query));
    trace(QStringLiteral("handleURL: price %1").arg(price));
    if (orderId == currentOrderId) {
        if (hud) {
            hud->setMessage(Localized::text(kTexts, "不能重复提交订单"));
            hud->setStyle(HUD::UIStyle::text());
        }
        closeLater();
        return false;
    }
    m_creating = true;
    const QPointer<PayWebVC> self(this);
    BuyVM::shared().createOrder(BXPay::shared().originUserId, price, orderId, remark, payType, std::nullopt,
                                [self, orderId, payType](const std::optional<BXOrder> &order,
                                                         const std::optional<BuyVM::Error> &error) {
                                    if (!self)
                                        return;
                                    self->orderCreated(order, orderId, payType,
                                                       error && error->kind == BuyVM::QueryError::noPayAddress);
                                });
    return true;
}

void PayWebVC::closeLater()
{
    const QPointer<PayWebVC> self(this);
    TimeSource::current().schedule(1500, this, [self] {
        if (!self)
            return;
        if (self->hud)
            self->hud->dismiss();
        if (self->isPresented())
            self->dismiss(false);
        else
            self->closePage();
    });
}

void PayWebVC::orderCreated(const std::optional<BXOrder> &created, const QString &orderId, const QString &payType,
                            bool noPayAddress)
{
    m_creating = false;
    if (noPayAddress)
        return; // accepted without a payment address: the indicator goes by its own time limit
    trace(QStringLiteral("--pay order-->") + (created ? created->debugText() : QStringLiteral("none")));
    if (!created) {
        if (hud)
            hud->dismiss();
        return;
    }
    currentPayOrder() = created;
    currentOrderId = orderId;
    if (!created->create)
        return;
    if (payType == QLatin1String("WX")) {
        url = created->create->trust;
        loadURL();
        return;
    }
    BXOrder order = *created;
    order.type = payType;
    if (complete)
        complete(VCCompleteDictionary{{VCCompleteKey(), QVariant::fromValue(order)}});
    BuyVM::shared().startPolling(order);
    if (hud)
        hud->dismiss();
    trace(QStringLiteral("--par url-->") + created->create->trust);
}
