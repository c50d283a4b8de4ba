#include "BuyVM.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "AppConfig.h"
#include "BXPay.h"
#include "LoginManager.h"
#include "LogManager.h"
#include "ReplyNumbers.h"
#include "base/NotificationCenter.h"

#include <cstdio>

namespace {

void trace(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// A gateway's answer as a trace line: UTF-8 text with control characters
// shown as "?", so that an answer cannot drive the terminal.
QString answerText(const QByteArray &body)
{
    QString text = QString::fromUtf8(body);
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n'))
            c = QLatin1Char('?');
    return text;
}

} // namespace

BuyVM &BuyVM::shared()
{
    static BuyVM *instance = new BuyVM;
    return *instance;
}

BuyVM::BuyVM() : m_nam(new QNetworkAccessManager(this))
{
    resetForTesting();
}

void BuyVM::resetForTesting()
{
    stopPolling();
    zeit = 0;
    m_reportedPaid.clear();
    updateStateEvent = [](const BXOrder &, qint64) {};
    refreshServiceTime = [] { LoginManager::shared().fetchServerTime([] {}, [](const QString &) {}); };
    clock = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    pollLimitMs = kDefaultPollLimitMs;
}

double BuyVM::now() const
{
    return clock ? clock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QByteArray BuyVM::dataText(const QVariantMap &parameters)
{
    const QJsonObject object = QJsonObject::fromVariantMap(parameters);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString BuyVM::signature(const QByteArray &data, const QString &appKey, qint64 time)
{
    QByteArray text = data;
    text += appKey.toUtf8();
    text += QByteArray::number(time);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QByteArray BuyVM::encodeValue(const QByteArray &value)
{
    // "&", "=", "+", "?" and "#" would change how the gateway splits and
    // decodes the query: they are encoded with everything else outside the
    // unreserved set and a few harmless marks.
    return value.toPercentEncoding(QByteArrayLiteral("!$'()*,;:@/"));
}

QByteArray BuyVM::signedQuery(const QByteArray &data, const QString &sign, qint64 time)
{
    return "sign=" + encodeValue(sign.toUtf8()) + "&data=" + encodeValue(data) + "&signType=md5&t=" +
           QByteArray::number(time);
}

qint64 BuyVM::signingTime() const
{
    const qint64 n1 = qint64(now());
    const qint64 z = zeit.load();
    const qint64 offset = z != 0 ? z - n1 : 0;
    const qint64 n2 = qint64(now());
    return n2 + offset;
}

void BuyVM::signedRequest(const QString &path, const QVariantMap &parameters, const QString &method,
                          RequestCompletion completion)
{
    send(path, parameters, method, std::move(completion));
}

void BuyVM::send(const QString &path, const QVariantMap &parameters, const QString &method, RequestCompletion completion)
{
    if (!completion)
        completion = [](const Answer &, const std::optional<Error> &) {};
    const BXPay &settings = BXPay::shared();
    const QByteArray data = dataText(parameters);
    const qint64 t = signingTime();
    const QString sign = signature(data, settings.appKey, t);
    const QByteArray query = signedQuery(data, sign, t);
    const bool isGet = method == QLatin1String("GET");
    QString address = settings.baseUrl + path;
    if (isGet)
        address += QLatin1Char('?') + QString::fromLatin1(query);
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !isUsableServiceUrl(address)) {
        completion(std::nullopt, Error{QueryError::canNotGetUrl, QStringLiteral("not a usable gateway address")});
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(kRequestTimeoutMs));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nullptr;
    // The query carries the signature, never the key: the address is safe to trace.
    trace((isGet ? QStringLiteral("GET ----->") : QStringLiteral("POST ----->")) +
          url.toString(QUrl::RemoveQuery));
    if (isGet) {
        reply = m_nam->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        // The body carries the signature and the data, never the key.
        trace(QStringLiteral("req str") + QString::fromLatin1(query));
        reply = m_nam->sendCustomRequest(request, method.toUtf8(), query);
    }
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() + reply->size() > kMaxAnswerBytes)
            reply->abort();
    });
    const QPointer<BuyVM> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, path, parameters, isGet, completion] {
        reply->deleteLater();
        if (!self)
            return;
        const QByteArray body = reply->error() == QNetworkReply::OperationCanceledError ? QByteArray() : reply->readAll();
        std::optional<Error> transportError;
        if (reply->error() != QNetworkReply::NoError)
            transportError = Error{QueryError::transport, reply->errorString()};
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        const bool isJson = !body.isEmpty() && parseError.error == QJsonParseError::NoError;
        if (!isGet) {
            trace(answerText(body));
            trace(QStringLiteral("Pay req ") + (isJson ? QStringLiteral("OK") : QStringLiteral("error")));
        }
        if (!isJson) {
            if (!isGet) {
                Q_EMIT self->orderQueueFaild();
                NotificationCenter::defaultCenter().post(QString::fromLatin1(kOrderQueueFaild));
            }
            completion(std::nullopt, transportError ? transportError
                                                    : Error{QueryError::canNotParseJSON, QStringLiteral("no JSON")});
            return;
        }
        if (!document.isObject()) {
            // An array or a single value: nothing to read, but the request
            // ends here, so that whoever waits for it can go on.
            completion(std::nullopt, Error{QueryError::notAnObject, QStringLiteral("answer is not an object")});
            return;
        }
        const QVariantMap answer = document.object().toVariantMap();
        const std::optional<qint64> code = ReplyNumbers::integerOf(answer.value(QStringLiteral("code")));
        if (isGet) {
            const std::optional<qint64> zeit = ReplyNumbers::integerOf(answer.value(QStringLiteral("zeit")));
            if (code == kClockCode && zeit) {
                self->zeit = *zeit;
                self->send(path, parameters, QStringLiteral("POST"), completion);
                return;
            }
            completion(answer, std::nullopt);
            return;
        }
        if (code != kSuccessCode) {
            Q_EMIT self->orderQueueFaild();
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kOrderQueueFaild));
            // The caller hears of the refusal too, so that it never waits for nothing.
            completion(std::nullopt, Error{QueryError::refused, answer.value(QStringLiteral("msg")).toString()});
            return;
        }
        completion(answer, std::nullopt);
    });
}

void BuyVM::createOrder(const QString &uid, qint64 price, const QString &orderNo, const QString &remark,
                        const QString &type, const std::optional<QString> &payOrderId, OrderCompletion completion)
{
    if (!completion)
        completion = [](const std::optional<BXOrder> &, const std::optional<Error> &) {};
    const BXPay &settings = BXPay::shared();
    QVariantMap parameters;
    parameters.insert(QStringLiteral("uid"), uid);
    parameters.insert(QStringLiteral("app_id"), settings.app_id);
    parameters.insert(QStringLiteral("price"), price);
    parameters.insert(QStringLiteral("order_id"), orderNo);
    parameters.insert(QStringLiteral("remark"), remark);
    parameters.insert(QStringLiteral("notify_url"), settings.notify_url);
    parameters.insert(QStringLiteral("return_url"), settings.return_url);
    parameters.insert(QStringLiteral("type"), type);
    parameters.insert(QStringLiteral("extend"), QStringLiteral("iPhone"));
    parameters.insert(QStringLiteral("is_page"), 0);
    parameters.insert(QStringLiteral("pay_order_id"), payOrderId.value_or(QStringLiteral("-1")));
    trace(QStringLiteral("--create order--> ") + orderNo);
    signedRequest(settings.creatOrder, parameters, QStringLiteral("GET"),
                  [uid, price, orderNo, remark, completion](const Answer &answer, const std::optional<Error> &error) {
                      if (!answer) {
                          completion(std::nullopt, error);
                          return;
                      }
                      const QVariant data = answer->value(QStringLiteral("data"));
                      if (data.typeId() != QMetaType::QVariantMap ||
                          ReplyNumbers::integerOf(answer->value(QStringLiteral("code"))) != kSuccessCode) {
                          completion(std::nullopt, Error{QueryError::refused, answer->value(QStringLiteral("msg")).toString()});
                          return;
                      }
                      const QVariant payUrl = data.toMap().value(QStringLiteral("pay_url"));
                      if (payUrl.typeId() != QMetaType::QString) {
                          completion(std::nullopt, Error{QueryError::noPayAddress, QStringLiteral("no payment address")});
                          return;
                      }
                      const BXPay &settings = BXPay::shared();
                      BXOrder order(BXOrder::Start{settings.appId, orderNo, settings.originUserId, remark, price});
                      order.create = BXOrder::Create{QString(), orderNo, payUrl.toString(), 0};
                      completion(order, std::nullopt);
                  });
}

std::optional<qint64> BuyVM::statusOf(const QVariantMap &answer)
{
    // "data" is a text holding a JSON object; any other "data" is no answer.
    const QVariant data = answer.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QString)
        return std::nullopt;
    QVariantMap object;
    const QJsonDocument document = QJsonDocument::fromJson(data.toString().toUtf8());
    if (document.isObject())
        object = document.object().toVariantMap();
    // "status" is a text; a number or anything else is no state.
    const QVariant status = object.value(QStringLiteral("status"));
    if (status.typeId() != QMetaType::QString)
        return std::nullopt;
    return ReplyNumbers::leadingInteger(status.toString());
}

void BuyVM::queryOrder(const QString &orderId, const BXOrder &order)
{
    QVariantMap parameters;
    parameters.insert(QStringLiteral("order_id"), orderId);
    parameters.insert(QStringLiteral("app_id"), BXPay::shared().app_id);
    const quint64 generation = m_pollGeneration;
    m_queryInFlight = true;
    const QPointer<BuyVM> self(this);
    signedRequest(BXPay::shared().check, parameters, QStringLiteral("GET"),
                  [self, order, generation](const Answer &answer, const std::optional<Error> &) {
                      if (!self)
                          return;
                      if (generation == self->m_pollGeneration)
                          self->m_queryInFlight = false;
                      if (!answer)
                          return;
                      const std::optional<qint64> status = statusOf(*answer);
                      if (!status)
                          return;
                      self->handleState(order, *status, generation);
                  });
}

bool BuyVM::isRunningPoll(quint64 generation) const
{
    return generation == m_pollGeneration && isPolling();
}

void BuyVM::handleState(const BXOrder &polled, qint64 status, quint64 generation)
{
    BXOrder order = polled;
    order.status = status;
    updateStateEvent(order, status);
    // The answer of a poll that has ended (stopped, replaced or at its time
    // limit) reaches no dialog: the dialog has moved on to what ended the
    // poll. A paid order still counts, below.
    if (isRunningPoll(generation)) {
        if (m_polled)
            m_polled->status = status;
        Q_EMIT orderStateChanged(order, status);
    }
    if (status == BXOrderStatus::paid) {
        trace(QStringLiteral("pay: 支付成功"));
        const QString key = order.create ? order.create->orderId : order.start.originOrderId;
        if (!m_reportedPaid.contains(key)) {
            m_reportedPaid.insert(key);
            Q_EMIT orderPaid(order);
            if (refreshServiceTime)
                refreshServiceTime();
        }
    }
    if (BXOrderStatus::isFinal(status) && isRunningPoll(generation)) {
        stopPolling();
        Q_EMIT pollEnded(order, status);
    }
}

void BuyVM::startPolling(const BXOrder &order, QObject *owner)
{
    stopPolling();
    m_polled = order;
    m_pollOwner = owner;
    m_pollOwned = owner != nullptr;
    if (owner)
        m_ownerConnection = connect(owner, &QObject::destroyed, this, [this] { stopPolling(); });
    m_pollStartedMs = TimeSource::current().monotonicMs();
    m_pollTask = TimeSource::current().schedule(kPollIntervalMs, this, [this] { checkOrder(); }, true);
}

void BuyVM::stopPolling()
{
    if (m_pollTask)
        TimeSource::current().cancel(m_pollTask);
    m_pollTask = 0;
    ++m_pollGeneration;
    m_queryInFlight = false;
    if (m_ownerConnection)
        disconnect(m_ownerConnection);
    m_ownerConnection = {};
    m_pollOwner = nullptr;
    m_pollOwned = false;
    m_polled.reset();
}

void BuyVM::checkOrder()
{
    if (!isPolling() || !m_polled)
        return;
    if (m_pollOwned && !m_pollOwner) {
        stopPolling();
        return;
    }
    if (TimeSource::current().monotonicMs() - m_pollStartedMs >= pollLimitMs) {
        const BXOrder order = *m_polled;
        stopPolling();
        Q_EMIT pollEnded(order, 0);
        return;
    }
    if (!m_polled->create || m_queryInFlight)
        return;
    if (now() > m_polled->create->valid)
        queryOrder(m_polled->create->orderId, *m_polled);
}
