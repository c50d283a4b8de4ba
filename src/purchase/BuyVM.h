#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>

#include "BXOrder.h"
#include "base/TimeSource.h"

class QNetworkAccessManager;

// The client of the web payment gateway: signed requests (MD5 over the data
// text, the signing key and the time), the gateway's clock adopted when it
// asks for it, order creation and query, and the order poll.
//
// Answers are read on the main thread; the completions run there. The poll
// sends at most one query at a time, ends at a time limit, when the order
// reaches a final state, when it is stopped (the order's QR dialog closing)
// or when the owner it was started with (if any) goes away, and
// reports a paid order once, refreshing the service time. The answer of a
// query that arrives after its poll ended is told to updateStateEvent and,
// when paid, reported as paid, but changes no state of the poll's dialog.
class BuyVM : public QObject
{
    Q_OBJECT
public:
    enum class QueryError {
        canNotGetUrl,    // the address is no usable URL (or no https where only https is allowed)
        canNotParseJSON, // no body or no JSON, without a transport error
        transport,       // the transport's error
        noPayAddress,    // the gateway accepted the order without a payment address (no text "pay_url")
        refused,         // the gateway answered with an error code
        notAnObject,     // the answer is JSON, but an array or a single value
    };
    struct Error
    {
        QueryError kind = QueryError::transport;
        QString description;
        bool operator==(const Error &other) const { return kind == other.kind; }
    };
    using Answer = std::optional<QVariantMap>;
    using RequestCompletion = std::function<void(const Answer &, const std::optional<Error> &)>;
    using OrderCompletion = std::function<void(const std::optional<BXOrder> &, const std::optional<Error> &)>;

    static constexpr qint64 kPollIntervalMs = 1000;
    static constexpr qint64 kDefaultPollLimitMs = 15 * 60 * 1000;
    static constexpr qint64 kRequestTimeoutMs = 60'000;
    static constexpr qint64 kMaxAnswerBytes = 1 << 20;
    static constexpr qint64 kSuccessCode = 200;
    static constexpr qint64 kClockCode = 10001;

    static BuyVM &shared();

    // The gateway's clock in Unix seconds from the last answer that asked for
    // it; 0: none.
    std::atomic<qint64> zeit{0};
    // Told every polled state (also the final ones).
    std::function<void(const BXOrder &, qint64)> updateStateEvent = [](const BXOrder &, qint64) {};
    // Runs when an order is reported paid (default: the account's service-time refresh).
    std::function<void()> refreshServiceTime;
    // Unix time with its fraction (tests replace it).
    std::function<double()> clock;

    // Signs and sends parameters to the gateway: "GET" as a query, any other
    // method as a form body.
    void signedRequest(const QString &path, const QVariantMap &parameters, const QString &method,
                       RequestCompletion completion);

    // The parts of a signed request.
    static QByteArray dataText(const QVariantMap &parameters);
    static QString signature(const QByteArray &data, const QString &appKey, qint64 time);
    // Percent-encodes a value so that the gateway reads back exactly the text that was signed.
    static QByteArray encodeValue(const QByteArray &value);
    // "sign=..&data=..&signType=md5&t=.."
    static QByteArray signedQuery(const QByteArray &data, const QString &sign, qint64 time);
    // The time a request is signed with: the gateway's clock while one was given, else the local clock.
    qint64 signingTime() const;

    // Creates a payment order at the gateway. The record carries the
    // gateway's "pay_url" text as it came, whatever its scheme: it is shown
    // as a QR code or handed to a web page's navigation decision, never run.
    // An order accepted without a "pay_url" text ends with noPayAddress, so
    // that the caller knows the request is over; it has nothing to show.
    void createOrder(const QString &uid, qint64 price, const QString &orderNo, const QString &remark,
                     const QString &type, const std::optional<QString> &payOrderId, OrderCompletion completion);
    // Asks the gateway for the state of an order; the answer goes to the poll.
    void queryOrder(const QString &orderId, const BXOrder &order);
    // The state in a query answer: "data" is a text holding a JSON object
    // whose "status" is a text read by its leading integer ("12abc" is 12,
    // "" is 0). Any other "data" or "status" gives nothing.
    static std::optional<qint64> statusOf(const QVariantMap &answer);

    // Starts polling order once a second, replacing any poll under way. The
    // poll ends with owner (when given).
    void startPolling(const BXOrder &order, QObject *owner = nullptr);
    void stopPolling();
    bool isPolling() const { return m_pollTask != 0; }
    std::optional<BXOrder> polledOrder() const { return m_polled; }
    bool isQueryInFlight() const { return m_queryInFlight; }
    qint64 pollLimitMs = kDefaultPollLimitMs;
    // One poll step (the timer's).
    void checkOrder();

    // Back to the state at start (tests).
    void resetForTesting();

Q_SIGNALS:
    // A form-body request failed or was refused ("orderQueueFaild" is posted too).
    void orderQueueFaild();
    // A state of the running poll's order.
    void orderStateChanged(const BXOrder &order, qint64 status);
    // Once per order.
    void orderPaid(const BXOrder &order);
    // The poll stopped by itself: a final state (status) or the time limit (status 0).
    void pollEnded(const BXOrder &order, qint64 status);

private:
    BuyVM();
    void send(const QString &path, const QVariantMap &parameters, const QString &method, RequestCompletion completion);
    void handleState(const BXOrder &order, qint64 status, quint64 pollGeneration);
    // Whether the poll of that generation is still running.
    bool isRunningPoll(quint64 pollGeneration) const;
    double now() const;

    QNetworkAccessManager *m_nam = nullptr;
    TimeSource::TaskId m_pollTask = 0;
    std::optional<BXOrder> m_polled;
    QPointer<QObject> m_pollOwner;
    bool m_pollOwned = false;
    QMetaObject::Connection m_ownerConnection;
    qint64 m_pollStartedMs = 0;
    quint64 m_pollGeneration = 0;
    bool m_queryInFlight = false;
    QSet<QString> m_reportedPaid;
};

// The payment errors of the gateway; nothing on this client reports them.
enum class BXPayError {
    hasNotTrust,
    payChannelNotExists,
    iapError,
    iapCanNotFindReceipt,
    iapReceiptContentError,
    iapReceiptJsonError,
};

// Notification names of the gateway client.
inline constexpr char kOrderQueueSuccess[] = "orderQueueSuccess";
inline constexpr char kOrderQueueFaild[] = "orderQueueFaild";
inline constexpr char kOrderQueueTimeout[] = "orderQueueTimeout";
