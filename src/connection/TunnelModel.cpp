/*
 * Turns the model into JSON and back. Each decode passes its object through a Reader that
 * remembers a failure, so the members are read in a row and ok() is asked once at the end. A
 * failure in either half makes the whole decode return nothing, so no half-filled model gets out.
 * The keys are spelled out separately in encode and decode and have to stay the same in both.
 */
#include "TunnelModel.h"

#include <limits>
#include <string>

namespace {

// Strict member readers: the member must be present with exactly its type.
class Reader
{
public:
    // Keeps a reference, so the JSON object has to outlive the reader. Anything but an object
    // fails at once, and find() then looks nothing up.
    explicit Reader(const nlohmann::json &object) : m_object(object), m_ok(object.is_object()) {}

    void text(const char *key, QString &out)
    {
        const nlohmann::json *v = find(key);
        if (!v || !v->is_string()) {
            m_ok = false;
            return;
        }
        out = QString::fromStdString(v->get<std::string>());
    }

    template <typename T>
    void integer(const char *key, T &out)
    {
        const nlohmann::json *v = find(key);
        // A bool, a null, a text or a float such as 1.0 fails here; nothing is converted.
        if (!v || !(v->is_number_integer() || v->is_number_unsigned())) {
            m_ok = false;
            return;
        }
        // nlohmann parses 5 as unsigned and -5 as signed, but a number set from a signed field
        // stays signed even when positive, so both branches check the upper limit. For a qint32,
        // 3000000000 is refused because it is above 2147483647.
        if (v->is_number_unsigned()) {
            const auto u = v->get<unsigned long long>();
            if (u > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
                m_ok = false;
                return;
            }
            out = static_cast<T>(u);
            return;
        }
        const auto i = v->get<long long>();
        if (i < static_cast<long long>(std::numeric_limits<T>::min())
            || i > static_cast<long long>(std::numeric_limits<T>::max())) {
            m_ok = false;
            return;
        }
        out = static_cast<T>(i);
    }

    bool ok() const { return m_ok; }

private:
    const nlohmann::json *find(const char *key)
    {
        // After one failure the remaining reads do nothing and leave their targets as they were.
        if (!m_ok)
            return nullptr;
        const auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }

    const nlohmann::json &m_object;
    bool m_ok;
};

std::string utf8(const QString &s)
{
    return s.toStdString();
}

} // namespace

nlohmann::json TunnelModel::BTModel::encode() const
{
    return {
        {"their_public", utf8(their_public)},
        {"endpoint", utf8(endpoint)},
        {"listenPort", listenPort},
        {"allow_ip", utf8(allow_ip)},
        {"netmask", netmask},
        {"addressPrefixLength", addressPrefixLength},
        {"is_iOS", is_iOS},
        {"own_private", utf8(own_private)},
        {"own_public", utf8(own_public)},
        {"ts", ts},
        {"sign", utf8(sign)},
        {"vpnRouteSwitchState", utf8(vpnRouteSwitchState)},
        {"is_callback_ip", is_callback_ip},
        {"log_path", utf8(log_path)},
        {"interval_time", interval_time},
        {"is_add", is_add},
        {"flow_status", flow_status},
        {"device_type", device_type},
    };
}

std::optional<TunnelModel::BTModel> TunnelModel::BTModel::decode(const nlohmann::json &object)
{
    BTModel m;
    Reader r(object);
    r.text("their_public", m.their_public);
    r.text("endpoint", m.endpoint);
    r.integer("listenPort", m.listenPort);
    r.text("allow_ip", m.allow_ip);
    r.integer("netmask", m.netmask);
    r.integer("addressPrefixLength", m.addressPrefixLength);
    r.integer("is_iOS", m.is_iOS);
    r.text("own_private", m.own_private);
    r.text("own_public", m.own_public);
    r.integer("ts", m.ts);
    r.text("sign", m.sign);
    r.text("vpnRouteSwitchState", m.vpnRouteSwitchState);
    r.integer("is_callback_ip", m.is_callback_ip);
    r.text("log_path", m.log_path);
    r.integer("interval_time", m.interval_time);
    r.integer("is_add", m.is_add);
    r.integer("flow_status", m.flow_status);
    r.integer("device_type", m.device_type);
    // m may be partly filled by now and is dropped as a whole. Members with unknown keys are not
    // looked at and do no harm.
    if (!r.ok())
        return std::nullopt;
    return m;
}

nlohmann::json TunnelModel::NEModel::encode() const
{
    // The inner braces make a key and value pair, which nlohmann turns into an object; a single
    // pair of braces would give an array of two texts.
    return {{"routeTable", utf8(routeTable)}};
}

std::optional<TunnelModel::NEModel> TunnelModel::NEModel::decode(const nlohmann::json &object)
{
    NEModel m;
    Reader r(object);
    r.text("routeTable", m.routeTable);
    if (!r.ok())
        return std::nullopt;
    return m;
}

nlohmann::json TunnelModel::encode() const
{
    return {{"btModel", btModel.encode()}, {"neModel", neModel.encode()}};
}

std::optional<TunnelModel> TunnelModel::decode(const nlohmann::json &object)
{
    if (!object.is_object())
        return std::nullopt;
    const auto bt = object.find("btModel");
    const auto ne = object.find("neModel");
    if (bt == object.end() || ne == object.end())
        return std::nullopt;
    // A btModel or neModel that is not an object is refused by the Reader inside.
    auto btModel = BTModel::decode(*bt);
    auto neModel = NEModel::decode(*ne);
    if (!btModel || !neModel)
        return std::nullopt;
    TunnelModel m;
    m.btModel = std::move(*btModel);
    m.neModel = std::move(*neModel);
    return m;
}
