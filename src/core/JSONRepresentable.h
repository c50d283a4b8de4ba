#pragma once

// Request parameters from a typed value.
//
// A type that wants its value sent as request parameters lists its stored
// fields, by their declared names and in declaration order, in one function:
//
//     struct Input {
//         QString phone;
//         qint8 type = 0;
//         void fields(JSONFields &f) const { f("phone", phone)("type", type); }
//     };
//
// dictionaryValue(value) then gives the parameter dictionary: one entry per
// field, keyed by the field's name (not by its JSON key, which may differ).
//
// Field values become:
//   - a value whose type is itself JSONRepresentable: its own dictionary;
//   - text (QString, std::string, const char *): the text;
//   - integers of any width: a number (qlonglong, or qulonglong when unsigned);
//   - bool and floating point: a number (bool, double);
//   - QByteArray, QVariant, QVariantMap, QVariantList, QStringList as they are;
//   - std::optional<T>: the value's conversion when present, no entry when absent;
//   - std::vector<T> / QList<T> of convertible T: a QVariantList.
// An invalid QVariant, an absent optional value and a field of any other type
// give no entry. A field without a name (null or empty) is skipped. A name
// listed twice keeps the later value.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class JSONFields;

template <typename T>
concept JSONRepresentable = requires(const T &t, JSONFields &f) { t.fields(f); };

// Collects the named fields of one value into its dictionary.
class JSONFields
{
public:
    template <typename T>
    JSONFields &operator()(const char *name, const T &value)
    {
        if (name == nullptr || *name == '\0')
            return *this;
        if (std::optional<QVariant> v = convert(value))
            m_dictionary.insert(QString::fromUtf8(name), std::move(*v));
        return *this;
    }

    QVariantMap take() { return std::exchange(m_dictionary, QVariantMap()); }

    // The dictionary value of one field value; nothing when it gives no entry.
    template <typename T>
    static std::optional<QVariant> convert(const T &value);

private:
    QVariantMap m_dictionary;
};

// The parameter dictionary of a value: its fields by name.
template <JSONRepresentable T>
QVariantMap dictionaryValue(const T &value)
{
    JSONFields fields;
    value.fields(fields);
    return fields.take();
}

namespace jsonfields_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct ListElement { using type = void; };
template <typename T, typename A>
struct ListElement<std::vector<T, A>> { using type = T; };
template <typename T>
struct ListElement<QList<T>> { using type = T; };

template <typename T>
inline constexpr bool isList = !std::is_void_v<typename ListElement<T>::type>;

// Whether a value of type T ever gives an entry (decided by its type alone).
template <typename T>
constexpr bool convertible()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (JSONRepresentable<U>)
        return true;
    else if constexpr (std::is_same_v<U, QString> || std::is_same_v<U, std::string>
                       || std::is_same_v<U, const char *> || std::is_same_v<U, char *>
                       || std::is_same_v<U, QByteArray> || std::is_same_v<U, QVariant>
                       || std::is_same_v<U, QVariantMap> || std::is_same_v<U, QVariantList>
                       || std::is_same_v<U, QStringList>)
        return true;
    else if constexpr (std::is_arithmetic_v<U>)
        return true;
    else if constexpr (IsOptional<U>::value)
        return convertible<typename U::value_type>();
    else if constexpr (isList<U>) {
        using E = typename ListElement<U>::type;
        // A list element must always give a value: optional and QVariant
        // elements could leave holes.
        return !IsOptional<E>::value && !std::is_same_v<E, QVariant> && convertible<E>();
    } else
        return false;
}

} // namespace jsonfields_detail

template <typename T>
std::optional<QVariant> JSONFields::convert(const T &value)
{
    using U = std::remove_cvref_t<T>;
    using namespace jsonfields_detail;
    if constexpr (JSONRepresentable<U>) {
        return QVariant(dictionaryValue(value));
    } else if constexpr (std::is_same_v<U, QString>) {
        return QVariant(value);
    } else if constexpr (std::is_same_v<U, std::string>) {
        return QVariant(QString::fromStdString(value));
    } else if constexpr (std::is_same_v<U, const char *> || std::is_same_v<U, char *>) {
        if (value == nullptr)
            return std::nullopt;
        return QVariant(QString::fromUtf8(value));
    } else if constexpr (std::is_same_v<U, QVariant>) {
        if (!value.isValid())
            return std::nullopt;
        return value;
    } else if constexpr (std::is_same_v<U, QByteArray> || std::is_same_v<U, QVariantMap>
                         || std::is_same_v<U, QVariantList> || std::is_same_v<U, QStringList>) {
        return QVariant(value);
    } else if constexpr (std::is_same_v<U, bool>) {
        return QVariant(value);
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return QVariant(static_cast<qlonglong>(value));
    } else if constexpr (std::is_integral_v<U>) {
        return QVariant(static_cast<qulonglong>(value));
    } else if constexpr (std::is_floating_point_v<U>) {
        return QVariant(static_cast<double>(value));
    } else if constexpr (IsOptional<U>::value) {
        if (!value)
            return std::nullopt;
        return convert(*value);
    } else if constexpr (isList<U> && convertible<U>()) {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.size()));
        for (const auto &item : value)
            list.append(*convert(item));
        return QVariant(list);
    } else {
        // A type with no dictionary form gives no entry.
        return std::nullopt;
    }
}
