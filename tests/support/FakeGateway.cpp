#include "FakeGateway.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr long long kMaxSkewSeconds = 300;

std::string htmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string FakeGateway::md5Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

FakeGateway::FakeGateway(std::string appKey, long long appId)
    : m_appKey(std::move(appKey)), m_appId(appId), m_server(std::make_unique<httplib::Server>())
{
    auto reply = [](httplib::Response &res, const nlohmann::json &body) {
        res.set_content(body.dump(), "application/json");
    };
    // Checks a signed request; on success fills data with the parsed data object.
    auto checked = [this, reply](const httplib::Request &req, httplib::Response &res, nlohmann::json *data) {
        Request logged;
        logged.method = req.method;
        logged.path = req.path;
        logged.data = req.get_param_value("data");
        logged.sign = req.get_param_value("sign");
        logged.t = req.get_param_value("t");
        const std::string signType = req.get_param_value("signType");
        long long t = 0;
        try {
            t = std::stoll(logged.t);
        } catch (...) {
            t = 0;
        }
        const long long now = clockNow();
        if (signType != "md5" || logged.sign != md5Hex(logged.data + m_appKey + logged.t)) {
            logged.rejection = "sign";
            reply(res, {{"code", 403}, {"msg", "sign error"}});
        } else if (t < now - kMaxSkewSeconds || t > now + kMaxSkewSeconds) {
            logged.rejection = "time";
            reply(res, {{"code", 10001}, {"msg", "time"}, {"zeit", now}});
        } else {
            *data = nlohmann::json::parse(logged.data, nullptr, false);
            if (!data->is_object()) {
                logged.rejection = "data";
                reply(res, {{"code", 400}, {"msg", "data"}});
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(logged);
        if (logged.rejection.empty() && !m_rawAnswer.empty()) {
            res.set_content(m_rawAnswer, "application/json");
            return false;
        }
        return logged.rejection.empty();
    };
    auto create = [this, reply, checked](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json data;
        if (!checked(req, res, &data))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_createErrorCode != 0) {
            reply(res, {{"code", m_createErrorCode}, {"msg", "refused"}, {"data", nlohmann::json::object()}});
            return;
        }
        const auto text = [&data](const char *key) {
            const auto it = data.find(key);
            return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const auto appId = data.find("app_id");
        const auto price = data.find("price");
        if (appId == data.end() || !appId->is_number_integer() || appId->get<long long>() != m_appId ||
            price == data.end() || !price->is_number_integer() || price->get<long long>() < 0 ||
            text("order_id").empty()) {
            reply(res, {{"code", 400}, {"msg", "bad order"}, {"data", nlohmann::json::object()}});
            return;
        }
        Order &order = m_orders[text("order_id")];
        if (order.orderId.empty()) {
            order.orderId = text("order_id");
            order.uid = text("uid");
            order.appId = m_appId;
            order.price = price->get<long long>();
            order.remark = text("remark");
            order.type = text("type");
            order.notifyUrl = text("notify_url");
            order.payUrl = m_payAddress.empty() ? payUrlFor(order.orderId) : m_payAddress;
        }
        nlohmann::json answer = nlohmann::json::object();
        if (!m_omitPayAddress)
            answer["pay_url"] = order.payUrl;
        reply(res, {{"code", 200}, {"msg", "ok"}, {"data", answer}});
    };
    auto check = [this, reply, checked](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json data;
        if (!checked(req, res, &data))
            return;
        int delay = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_queries;
            ++m_queriesNow;
            m_maxQueriesNow = std::max(m_maxQueriesNow, m_queriesNow);
            delay = m_queryDelayMs;
        }
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_holding) {
            ++m_held;
            m_released.wait_for(lock, std::chrono::milliseconds(kMaxHoldMs), [this] { return !m_holding; });
            --m_held;
        }
        --m_queriesNow;
        const auto id = data.find("order_id");
        const auto it = id != data.end() && id->is_string() ? m_orders.find(id->get<std::string>()) : m_orders.end();
        if (it == m_orders.end()) {
            reply(res, {{"code", 404}, {"msg", "no such order"}});
            return;
        }
        nlohmann::json status = m_statusAsNumber ? nlohmann::json(it->second.status)
                                                 : nlohmann::json(std::to_string(it->second.status));
        reply(res, {{"code", 200}, {"msg", "ok"}, {"data", nlohmann::json{{"status", status}}.dump()}});
    };
    m_server->Get("/api/order/create", create);
    m_server->Post("/api/order/create", create);
    m_server->Get("/api/order/check", check);
    m_server->Post("/api/order/check", check);
    m_server->Get(R"(/pay/([A-Za-z0-9_.-]+))", [this](const httplib::Request &req, httplib::Response &res) {
        Order order;
        if (!this->order(req.matches[1], &order)) {
            res.status = 404;
            res.set_content("no such order", "text/plain");
            return;
        }
        const std::string id = htmlEscape(order.orderId);
        std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Pay</title></head><body>"
                           "<h2>Demo payment</h2><p>Order " + id + ", " + std::to_string(order.price) +
                           " cents, state " + std::to_string(order.status) + "</p>";
        bool control = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            control = m_control;
        }
        if (control)
            page += "<p><a href=\"/control/pay?order_id=" + id + "\">Pay</a> | <a href=\"/control/expire?order_id=" +
                    id + "\">Expire</a> | <a href=\"/control/fail?order_id=" + id + "\">Fail</a></p>";
        if (order.type == "WX")
            page += "<p><a id=\"wechat\" href=\"weixin://wap/pay?prepayid=" + id + "\">WeChat</a></p>";
        page += "</body></html>";
        res.set_content(page, "text/html; charset=utf-8");
    });
    auto control = [this](int status) {
        return [this, status](const httplib::Request &req, httplib::Response &res) {
            bool enabled = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                enabled = m_control;
            }
            if (!enabled) {
                res.status = 404;
                return;
            }
            const std::string id = req.get_param_value("order_id");
            const bool done = status == kPaid ? markPaid(id) : setStatus(id, status);
            res.status = done ? 200 : 404;
            res.set_content(done ? "done\n" : "no such order\n", "text/plain");
        };
    };
    m_server->Get("/control/pay", control(kPaid));
    m_server->Get("/control/expire", control(kExpired));
    m_server->Get("/control/fail", control(kFailed));
}

FakeGateway::~FakeGateway()
{
    stop();
}

bool FakeGateway::start(const std::string &host)
{
    m_host = host;
    m_port = m_server->bind_to_any_port(host);
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

void FakeGateway::stop()
{
    releaseQueries();
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string FakeGateway::baseUrl() const
{
    const bool v6 = m_host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + m_host + "]" : m_host) + ":" + std::to_string(m_port);
}

nlohmann::json FakeGateway::clientSettings() const
{
    return {{"baseUrl", baseUrl()},
            {"appKey", m_appKey},
            {"appId", 1},
            {"originUserId", "1"},
            {"app_id", m_appId},
            {"notify_url", "https://service.invalid/pay/notify"},
            {"return_url", "bxpay://lorin"},
            {"creatOrder", "/api/order/create"},
            {"check", "/api/order/check"}};
}

std::string FakeGateway::payUrlFor(const std::string &orderId) const
{
    return baseUrl() + "/pay/" + orderId;
}

void FakeGateway::setClockOffset(long long seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clockOffset = seconds;
}

long long FakeGateway::clockNow() const
{
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> lock(m_mutex);
    return now + m_clockOffset;
}

void FakeGateway::setOmitPayAddress(bool omit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_omitPayAddress = omit;
}

void FakeGateway::setPayAddress(const std::string &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_payAddress = address;
}

void FakeGateway::setCreateErrorCode(int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_createErrorCode = code;
}

void FakeGateway::setStatusAsNumber(bool number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusAsNumber = number;
}

void FakeGateway::setRawAnswer(const std::string &body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rawAnswer = body;
}

void FakeGateway::setQueryDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queryDelayMs = ms;
}

void FakeGateway::holdQueries()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding = true;
}

void FakeGateway::releaseQueries()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
    }
    m_released.notify_all();
}

int FakeGateway::heldQueries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void FakeGateway::enableControl(bool enable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_control = enable;
}

FakeGateway::Order FakeGateway::createDirect(const std::string &orderId, long long price, const std::string &remark,
                                             const std::string &type, const std::string &token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Order &order = m_orders[orderId];
    order.orderId = orderId;
    order.appId = m_appId;
    order.price = price;
    order.remark = remark;
    order.type = type;
    order.token = token;
    order.payUrl = payUrlFor(orderId);
    return order;
}

bool FakeGateway::setStatus(const std::string &orderId, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_orders.find(orderId);
    if (it == m_orders.end() || it->second.status == kPaid)
        return false;
    it->second.status = status;
    return true;
}

bool FakeGateway::markPaid(const std::string &orderId)
{
    Order paid;
    std::function<void(const Order &)> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_orders.find(orderId);
        if (it == m_orders.end() || it->second.status != kWaiting)
            return false;
        it->second.status = kPaid;
        paid = it->second;
        handler = m_onPaid;
    }
    if (handler)
        handler(paid);
    return true;
}

bool FakeGateway::expire(const std::string &orderId)
{
    return setStatus(orderId, kExpired);
}

bool FakeGateway::fail(const std::string &orderId)
{
    return setStatus(orderId, kFailed);
}

void FakeGateway::onPaid(std::function<void(const Order &)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onPaid = std::move(handler);
}

std::vector<FakeGateway::Order> FakeGateway::orders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Order> out;
    for (const auto &[id, order] : m_orders)
        out.push_back(order);
    return out;
}

bool FakeGateway::order(const std::string &orderId, Order *out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_orders.find(orderId);
    if (it == m_orders.end())
        return false;
    *out = it->second;
    return true;
}

std::vector<FakeGateway::Request> FakeGateway::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int FakeGateway::queriesSeen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queries;
}

int FakeGateway::maxQueriesAtOnce() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxQueriesNow;
}
