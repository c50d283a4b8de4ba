#pragma once

// Two-way JSON mapping of the client's models.
//
// A model is a default-constructible value type with one mapping function that
// lists its JSON keys:
//
//     struct LoginModel {
//         QString member_id = QStringLiteral("0");
//         QString token;
//         void mapping(VQMap &map) { map("member_id", member_id)("token", token); }
//     };
//
// The same function reads a model from a JSON object and writes it back. A key
// that is absent, null or of a type that cannot be converted leaves the field
// at its default. A model may refuse a JSON object by defining
// `static bool accepts(const nlohmann::json &object)`.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class VQMap;

template <typename T>
concept VQMappable = std::default_initializable<T> && requires(T &t, VQMap &m) { t.mapping(m); };

namespace vqmap_detail {

// "12ab" -> 12, "ab" -> 0, saturating: the reading of a leading integer.
inline bool leadingInteger(const std::string &s, long long &out)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9')
        return false;
    unsigned long long v = 0;
    const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + unsigned(s[i] - '0');
        if (v > limit) {
            v = limit;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            break;
        }
    }
    out = neg ? static_cast<long long>(0 - v) : static_cast<long long>(v);
    return true;
}

} // namespace vqmap_detail

class VQMap
{
public:
    static VQMap reader(const nlohmann::json &object) { return VQMap(&object, nullptr); }
    static VQMap writer(nlohmann::json &object) { return VQMap(nullptr, &object); }

    bool isReading() const { return m_in != nullptr; }
    // The JSON object being read (null when writing): for mappings that need
    // more than key-to-field.
    const nlohmann::json &source() const { static const nlohmann::json none; return m_in ? *m_in : none; }

    template <typename T>
    VQMap &operator()(const char *key, T &field)
    {
        if (m_in) {
            auto it = m_in->find(key);
            if (it != m_in->end() && !it->is_null())
                read(*it, field);
        } else {
            nlohmann::json &slot = (*m_out)[key];
            write(slot, field);
        }
        return *this;
    }

    // Like operator(), for models that read a value only when its
    // JSON type is the field's own: a number for a text field, a text for a
    // number or a boolean, a list that is not all objects for a list of
    // models, all leave the field at its default ("name": 5 gives no name).
    template <typename T>
    VQMap &exact(const char *key, T &field)
    {
        if (m_in) {
            auto it = m_in->find(key);
            if (it != m_in->end() && isKindOf(*it, field))
                read(*it, field);
        } else {
            write((*m_out)[key], field);
        }
        return *this;
    }

    static bool isKindOf(const nlohmann::json &j, const QString &) { return j.is_string(); }
    static bool isKindOf(const nlohmann::json &j, const std::string &) { return j.is_string(); }
    static bool isKindOf(const nlohmann::json &j, const bool &) { return j.is_boolean(); }
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    static bool isKindOf(const nlohmann::json &j, const T &)
    {
        return j.is_number_integer();
    }
    template <typename T>
        requires std::is_floating_point_v<T>
    static bool isKindOf(const nlohmann::json &j, const T &)
    {
        return j.is_number();
    }
    template <VQMappable T>
    static bool isKindOf(const nlohmann::json &j, const T &)
    {
        return j.is_object();
    }
    template <typename T>
    static bool isKindOf(const nlohmann::json &j, const std::vector<T> &)
    {
        if (!j.is_array())
            return false;
        for (const auto &item : j)
            if (!isKindOf(item, T{}))
                return false;
        return true;
    }

    // Conversions, usable by custom mappings.
    static bool read(const nlohmann::json &j, QString &out)
    {
        if (j.is_string())
            out = QString::fromStdString(j.get<std::string>());
        else if (j.is_number_integer())
            out = QString::number(j.get<long long>());
        else if (j.is_number_unsigned())
            out = QString::number(j.get<unsigned long long>());
        else if (j.is_number_float())
            out = QString::number(j.get<double>(), 'g', 15);
        else if (j.is_boolean())
            out = j.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        else
            return false;
        return true;
    }
    static bool read(const nlohmann::json &j, std::string &out)
    {
        QString s;
        if (!read(j, s))
            return false;
        out = s.toStdString();
        return true;
    }
    static bool read(const nlohmann::json &j, bool &out)
    {
        if (j.is_boolean())
            out = j.get<bool>();
        else if (j.is_number())
            out = j.get<double>() != 0;
        else if (j.is_string()) {
            const std::string s = j.get<std::string>();
            out = s == "true" || s == "1" || s == "yes";
        } else
            return false;
        return true;
    }
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    static bool read(const nlohmann::json &j, T &out)
    {
        long long v = 0;
        if (j.is_number_integer())
            v = j.get<long long>();
        else if (j.is_number_unsigned())
            v = static_cast<long long>(std::min<unsigned long long>(j.get<unsigned long long>(), std::numeric_limits<long long>::max()));
        else if (j.is_number_float()) {
            const double d = j.get<double>();
            if (!std::isfinite(d))
                return false;
            v = d >= 9.2e18 ? std::numeric_limits<long long>::max() : d <= -9.2e18 ? std::numeric_limits<long long>::min() : static_cast<long long>(d);
        } else if (j.is_string()) {
            if (!vqmap_detail::leadingInteger(j.get<std::string>(), v))
                return false;
        } else if (j.is_boolean())
            v = j.get<bool>() ? 1 : 0;
        else
            return false;
        if (v < static_cast<long long>(std::numeric_limits<T>::min()))
            v = static_cast<long long>(std::numeric_limits<T>::min());
        if (std::is_signed_v<T> ? v > static_cast<long long>(std::numeric_limits<T>::max())
                                : static_cast<unsigned long long>(v) > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
            v = static_cast<long long>(std::numeric_limits<T>::max());
        out = static_cast<T>(v);
        return true;
    }
    template <typename T>
        requires std::is_floating_point_v<T>
    static bool read(const nlohmann::json &j, T &out)
    {
        if (j.is_number())
            out = static_cast<T>(j.get<double>());
        else if (j.is_string()) {
            bool ok = false;
            const double d = QString::fromStdString(j.get<std::string>()).trimmed().toDouble(&ok);
            if (!ok)
                return false;
            out = static_cast<T>(d);
        } else
            return false;
        return true;
    }
    static bool read(const nlohmann::json &j, nlohmann::json &out)
    {
        out = j;
        return true;
    }
    static bool read(const nlohmann::json &j, QStringList &out)
    {
        if (!j.is_array())
            return false;
        QStringList list;
        for (const auto &item : j) {
            QString s;
            if (read(item, s))
                list << s;
        }
        out = list;
        return true;
    }
    template <typename T>
    static bool read(const nlohmann::json &j, std::optional<T> &out)
    {
        T value{};
        if (!read(j, value))
            return false;
        out = std::move(value);
        return true;
    }
    template <typename T>
    static bool read(const nlohmann::json &j, std::vector<T> &out)
    {
        if (!j.is_array())
            return false;
        std::vector<T> list;
        list.reserve(j.size());
        for (const auto &item : j) {
            T value{};
            if (read(item, value))
                list.push_back(std::move(value));
        }
        out = std::move(list);
        return true;
    }
    template <VQMappable T>
    static bool read(const nlohmann::json &j, T &out)
    {
        if (!j.is_object())
            return false;
        if constexpr (requires { { T::accepts(j) } -> std::convertible_to<bool>; }) {
            if (!T::accepts(j))
                return false;
        }
        T value{};
        VQMap m = reader(j);
        value.mapping(m);
        out = std::move(value);
        return true;
    }

    static void write(nlohmann::json &j, const QString &v) { j = v.toStdString(); }
    static void write(nlohmann::json &j, const std::string &v) { j = v; }
    static void write(nlohmann::json &j, bool v) { j = v; }
    template <typename T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
    static void write(nlohmann::json &j, T v) { j = v; }
    static void write(nlohmann::json &j, const nlohmann::json &v) { j = v; }
    static void write(nlohmann::json &j, const QStringList &v)
    {
        j = nlohmann::json::array();
        for (const auto &s : v)
            j.push_back(s.toStdString());
    }
    template <typename T>
    static void write(nlohmann::json &j, const std::optional<T> &v)
    {
        if (v)
            write(j, *v);
        else
            j = nullptr;
    }
    template <typename T>
    static void write(nlohmann::json &j, const std::vector<T> &v)
    {
        j = nlohmann::json::array();
        for (const auto &item : v) {
            nlohmann::json e;
            write(e, item);
            j.push_back(std::move(e));
        }
    }
    template <VQMappable T>
    static void write(nlohmann::json &j, const T &v)
    {
        j = nlohmann::json::object();
        VQMap m = writer(j);
        const_cast<T &>(v).mapping(m);
    }

private:
    VQMap(const nlohmann::json *in, nlohmann::json *out) : m_in(in), m_out(out) {}
    const nlohmann::json *m_in;
    nlohmann::json *m_out;
};

// One model from a JSON object; nothing when the value is not an object or the
// model refuses it.
template <VQMappable M>
std::optional<M> mapObject(const nlohmann::json &j)
{
    M m{};
    if (!VQMap::read(j, m))
        return std::nullopt;
    return m;
}

// A list of models from a JSON array of objects; nothing when the value is not
// an array or one of its items is not an object the model accepts.
template <VQMappable M>
std::optional<std::vector<M>> mapArray(const nlohmann::json &j)
{
    if (!j.is_array())
        return std::nullopt;
    std::vector<M> list;
    list.reserve(j.size());
    for (const auto &item : j) {
        auto m = mapObject<M>(item);
        if (!m)
            return std::nullopt;
        list.push_back(std::move(*m));
    }
    return list;
}

// Parses text first; nothing for text that is not JSON.
template <VQMappable M>
std::optional<M> mapObject(const QString &text)
{
    const std::string s = text.toStdString();
    auto j = nlohmann::json::parse(s, nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return mapObject<M>(j);
}

template <VQMappable M>
std::optional<std::vector<M>> mapArray(const QString &text)
{
    const std::string s = text.toStdString();
    auto j = nlohmann::json::parse(s, nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return mapArray<M>(j);
}

template <VQMappable M>
nlohmann::json toJson(const M &model)
{
    nlohmann::json j;
    VQMap::write(j, model);
    return j;
}

template <VQMappable M>
QString toJsonString(const M &model)
{
    return QString::fromStdString(toJson(model).dump());
}
