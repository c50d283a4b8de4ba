#pragma once
// A local stand-in for the web payment gateway, for tests and the development
// service. It listens on 127.0.0.1 (a free port), checks every request as the
// gateway does (MD5 of the data text, the signing key and the time; a time
// too far from its clock is answered with code 10001 and its clock "zeit"),
// keeps the orders it created with their states, and can be told to mark an
// order paid, let it expire or fail, to answer without a payment address, or
// to refuse creations, or hold the answers of order queries until told to
// let them go.
//
// Paths: "/api/order/create" and "/api/order/check" (signed, GET or form
// body); "/pay/<order id>" a small payment page (a WeChat order's page links
// to "weixin://wap/pay?..." as WeChat's own page does); with control enabled,
// "/control/pay", "/control/expire" and "/control/fail" with ?order_id=.

#include <nlohmann/json.hpp>

#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib { class Server; }

class FakeGateway
{
public:
    // Order states as the gateway reports them.
    static constexpr int kWaiting = 1;
    static constexpr int kExpired = 3;
    static constexpr int kFailed = 4;
    static constexpr int kPaid = 9;

    struct Order
    {
        std::string orderId; // the client's order number
        std::string uid;
        long long appId = 0;
        long long price = 0;
        std::string remark;
        std::string type;
        std::string notifyUrl;
        std::string payUrl;
        int status = kWaiting;
        std::string token; // the service session that asked for it (service-side orders)
    };
    struct Request
    {
        std::string method;
        std::string path;
        std::string data;
        std::string sign;
        std::string t;
        std::string rejection; // empty when the request passed the checks
    };

    explicit FakeGateway(std::string appKey = "0123456789abcdef0123456789abcdef", long long appId = 7);
    ~FakeGateway();
    FakeGateway(const FakeGateway &) = delete;
    FakeGateway &operator=(const FakeGateway &) = delete;

    bool start(const std::string &host = "127.0.0.1");
    void stop();
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    // The client's "bxpay" settings for this gateway.
    nlohmann::json clientSettings() const;
    const std::string &appKey() const { return m_appKey; }

    // Seconds added to the gateway's clock (a client clock that is off).
    void setClockOffset(long long seconds);
    long long clockNow() const;
    // Creation answers: code 200 without "pay_url" (true), or an error code (not 0).
    void setOmitPayAddress(bool omit);
    // Creation answers carry this "pay_url" for new orders; empty: the
    // gateway's own payment page of the order.
    void setPayAddress(const std::string &address);
    void setCreateErrorCode(int code);
    // Query answers carry "status" as a number instead of a text.
    void setStatusAsNumber(bool number);
    // Answers of the query are held back by this many milliseconds.
    void setQueryDelayMs(int ms);
    // While held, order queries are read (and counted) at once but answered
    // only when released, with the order's state at that moment. A held
    // answer goes anyway after kMaxHoldMs, and when the gateway stops.
    void holdQueries();
    void releaseQueries();
    int heldQueries() const;
    static constexpr int kMaxHoldMs = 30'000;
    // Signed requests that pass the checks are answered with this body as it
    // stands (a JSON array, a single value, ...) instead; empty: as usual.
    void setRawAnswer(const std::string &body);
    void enableControl(bool enable);

    // An order made on the service's side (the service asks the gateway directly).
    Order createDirect(const std::string &orderId, long long price, const std::string &remark, const std::string &type,
                       const std::string &token);
    bool markPaid(const std::string &orderId);
    bool expire(const std::string &orderId);
    bool fail(const std::string &orderId);
    // Called (on the thread that marked it) when an order becomes paid.
    void onPaid(std::function<void(const Order &)> handler);

    std::vector<Order> orders() const;
    bool order(const std::string &orderId, Order *out) const;
    std::vector<Request> requests() const;
    int queriesSeen() const;
    int maxQueriesAtOnce() const;

    static std::string md5Hex(const std::string &text);

private:
    bool setStatus(const std::string &orderId, int status);
    std::string payUrlFor(const std::string &orderId) const;

    std::string m_appKey;
    long long m_appId;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_host = "127.0.0.1";
    mutable std::mutex m_mutex;
    std::map<std::string, Order> m_orders;
    std::vector<Request> m_requests;
    std::function<void(const Order &)> m_onPaid;
    long long m_clockOffset = 0;
    bool m_omitPayAddress = false;
    std::string m_payAddress;
    int m_createErrorCode = 0;
    bool m_statusAsNumber = false;
    int m_queryDelayMs = 0;
    bool m_holding = false;
    int m_held = 0;
    std::condition_variable m_released;
    std::string m_rawAnswer;
    bool m_control = false;
    int m_queries = 0;
    int m_queriesNow = 0;
    int m_maxQueriesNow = 0;
};
