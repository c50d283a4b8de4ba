/*
 * Turns parameter maps into form text and back, and signs them. encode() and signingText() share
 * escape() and valueText(), but the signing text leaves non-text values unescaped and is
 * lower-cased, so the two are not interchangeable. decode() reverses encode() except for types:
 * each value comes back as text.
 */
#include "FormEncoding.h"

#include "base/HexDigit.h"

#include <QCryptographicHash>

#include <algorithm>
#include <vector>

namespace FormEncoding {

namespace {

bool isKept(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/' || c == '?';
}

int hexValue(char c)
{
    return hexDigitValue(char16_t(static_cast<unsigned char>(c)));
}

} // namespace

QString escape(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        // Through unsigned char, since a negative char would index outside the hex table. "é" is
        // the bytes C3 A9 and becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (isKept(c)) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}

QString unescape(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Both digits must be present: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" at the end
        // stays as it is.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // UTF-8 is decoded only after the bytes are joined, because one character may span several
    // escapes.
    return QString::fromUtf8(out);
}

QString valueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        // toString() would give "true" or "false" here.
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // A whole double is written like an integer, 3.0 as "3". Others get 17 significant digits,
        // enough to read the same double back.
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    default:
        return value.toString();
    }
}

QByteArray encode(const QVariantMap &parameters)
{
    QByteArray out;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        if (!out.isEmpty())
            out += '&';
        out += escape(it.key()).toLatin1();
        out += '=';
        out += escape(valueText(it.value())).toLatin1();
    }
    return out;
}

QVariantMap decode(const QByteArray &body)
{
    QVariantMap out;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first "=" splits, so "a=b=c" gives "b=c" for "a". A pair without "=" gets an
        // empty value.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        out.insert(unescape(key), unescape(value));
    }
    return out;
}

QString signingText(const QVariantMap &parameters)
{
    std::vector<std::pair<QString, QString>> pairs;
    pairs.reserve(size_t(parameters.size()));
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        const bool isText = it.value().typeId() == QMetaType::QString;
        // Only QString values are escaped; numbers and Booleans go in as valueText() writes them.
        pairs.emplace_back(escape(it.key()), isText ? escape(it.value().toString()) : valueText(it.value()));
    }
    // Escaped keys are ASCII: plain byte order.
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text;
    for (const auto &[key, value] : pairs) {
        if (!text.isEmpty())
            text += QLatin1Char('&');
        text += key + QLatin1Char('=') + value;
    }
    // Lower-casing comes after the sort and reaches the escapes too: {b: "É", a: true} gives
    // "a=1&b=%c3%89".
    return text.toLower();
}

QString signature(const QVariantMap &parameters, const QString &salt)
{
    const QByteArray bytes = (signingText(parameters) + salt).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

} // namespace FormEncoding
