#include "OrderListVC.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>

#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "PageKit.h"
#include "PurchaseUi.h"
#include "VQNetWork.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "OrderListVC";
} // namespace

OrderCell::OrderCell(QWidget *parent) : QWidget(parent)
{
    resize(181, 59);
    const QFont font = AppFont::system(8);
    orderNoLabel = PurchaseUi::runsLabel(this, {});
    LayoutPin::appKitFrame(orderNoLabel, QRectF(10, 41, 165, 16));
    setTypeLabel = PurchaseUi::runsLabel(this, {});
    LayoutPin::appKitFrame(setTypeLabel, QRectF(10, 24, 110, 16));
    timeLabel = PurchaseUi::flatLabel(this, QString(), lightTextColor(), 8, Qt::AlignLeft, QRectF(10, 7, 110, 16));
    stuLabel = PurchaseUi::flatLabel(this, QString(), colorFromHexString(QStringLiteral("1baf62"), 1), 8, Qt::AlignRight,
                                     QRectF(111, 41, 62, 16));
    priceLabel = PurchaseUi::flatLabel(this, QString(), lightTextColor(), 8, Qt::AlignRight, QRectF(111, 24, 62, 16));
    typeLabel = PurchaseUi::flatLabel(this, QString(), lightTextColor(), 8, Qt::AlignRight, QRectF(111, 7, 62, 16));
    PurchaseUi::markData(orderNoLabel);
    PurchaseUi::markData(setTypeLabel);
    PurchaseUi::markData(timeLabel);
    PurchaseUi::markData(priceLabel);
}

QString OrderCell::statusText(const QString &code)
{
    if (code == QLatin1String("0"))
        return Localized::text(kTexts, "待支付");
    if (code == QLatin1String("1"))
        return Localized::text(kTexts, "已支付");
    if (code == QLatin1String("2"))
        return Localized::text(kTexts, "支付失败");
    if (code == QLatin1String("3"))
        return Localized::text(kTexts, "申请退款");
    if (code == QLatin1String("4"))
        return Localized::text(kTexts, "退款成功");
    if (code == QLatin1String("5"))
        return Localized::text(kTexts, "退款失败");
    return Localized::text(kTexts, "状态未知");
}

QColor OrderCell::statusColor(const QString &code)
{
    if (code == QLatin1String("2"))
        return colorFromHexString(QStringLiteral("ee6e07"), 1);
    if (code.size() == 1 && code.at(0) >= QLatin1Char('0') && code.at(0) <= QLatin1Char('5'))
        return colorFromHexString(QStringLiteral("1baf62"), 1);
    return lightTextColor();
}

QString OrderCell::channelText(const QString &code)
{
    if (code == QLatin1String("1"))
        return Localized::text(kTexts, "支付宝支付");
    if (code == QLatin1String("2"))
        return Localized::text(kTexts, "微信支付");
    return Localized::text(kTexts, "其他方式");
}

void OrderCell::update(const OrderModel &order)
{
    model = order;
    const QFont font = AppFont::system(8);
    // Captions in the theme colour: white would not show on the list.
    PurchaseUi::setRuns(orderNoLabel, {{Localized::text(kTexts, "订单号"), themeColor(), font},
                                       {Localized::text(kTexts, ":") + order.trade_order_no, lightTextColor(), font}});
    PurchaseUi::setRuns(setTypeLabel, {{Localized::text(kTexts, "套餐类型:"), themeColor(), font},
                                       {order.product_name, lightTextColor(), font}});
    timeLabel->setText(order.created_at);
    // The amount exactly as the service sent it, whatever its form.
    priceLabel->setText(QStringLiteral("￥") + order.pay_amount + Localized::text(kTexts, "元"));
    typeLabel->setText(channelText(order.pay_type));
    stuLabel->setTitleColor(statusColor(order.pay_status));
    stuLabel->setText(statusText(order.pay_status));
}

OrderListVC::OrderListVC(QObject *parent) : BaseVC(parent)
{
    myWidth = 181;
    myHeight = 268;
}

QWidget *OrderListVC::loadView()
{
    auto *v = new LayerView;
    v->resize(int(myWidth), int(myHeight));
    v->setLayerBackgroundColor(Qt::white);
    v->setLayerBorder(slateBlueColor(), 1);
    return v;
}

void OrderListVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    setupUI();
    const QPointer<OrderListVC> self(this);
    VQNetWork::shared().sendRequest<OrderListModel>(
        PurchaseUi::apiUrl(PurchasePath::orderList), VQNetWork::Method::Post, QVariantMap(),
        [self](const NetworkResult<OrderListModel> &result) {
            if (!self)
                return;
            if (result.isObject()) {
                self->showOrders(result.object.list);
            } else if (result.isFailure()) {
                PurchaseUi::showMessage(result.failureMessage(PurchaseUi::networkErrorText()), self->view());
            }
        });
}

void OrderListVC::setupUI()
{
    QWidget *v = view();
    const qreal w = v->width();
    m_list = PageKit::makeList(v, Qt::white);
    LayoutPin::appKitFrame(m_list, QRectF(1, 1, w - 2, v->height() - 27));
    auto *bar = new LayerView(v);
    bar->setLayerBackgroundColor(colorFromHexString(QStringLiteral("f9f9f9"), 1));
    LayoutPin::appKitFrame(bar, QRectF(0, 243, w, 25));
    PurchaseUi::flatLabel(bar, Localized::text(kTexts, "订单"), lightTextColor(), 8, Qt::AlignLeft, QRectF(81, 3, 71, 20));
    auto *close = PurchaseUi::imageButton(bar, QStringLiteral("gb-sel"), QRectF(9, 9, 8, 8));
    connect(close, &QPushButton::clicked, this, &OrderListVC::onClickClose);
}

void OrderListVC::showOrders(const std::vector<OrderModel> &orders)
{
    dataList = orders;
    reload();
}

void OrderListVC::reload()
{
    qDeleteAll(m_cells);
    m_cells.clear();
    QList<QWidget *> rows;
    for (const OrderModel &order : dataList) {
        auto *cell = new OrderCell(PageKit::listContent(m_list));
        cell->update(order);
        m_cells.append(cell);
        rows.append(cell);
    }
    PageKit::layoutRows(m_list, rows, 59);
}

void OrderListVC::onClickClose()
{
    dismiss(false);
}
