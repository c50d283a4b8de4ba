#include "base/StringHelper.h"

#include "base/DateFormatAdapter.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// Position after leading white space (including line breaks).
qsizetype skipSpace(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return i;
}

template <typename T>
T readInteger(const QString &s)
{
    qsizetype i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    // Accumulate towards the sign so the most negative value fits.
    T value = 0;
    bool saturated = false;
    for (; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        const int digit = int(c - u'0');
        if (saturated)
            continue;
        if (negative) {
            if (value < (std::numeric_limits<T>::min() + digit) / 10) {
                value = std::numeric_limits<T>::min();
                saturated = true;
            } else {
                value = T(value * 10 - digit);
            }
        } else {
            if (value > (std::numeric_limits<T>::max() - digit) / 10) {
                value = std::numeric_limits<T>::max();
                saturated = true;
            } else {
                value = T(value * 10 + digit);
            }
        }
    }
    return value;
}

// The leading floating-point number of s as ASCII text ("" when none).
std::string leadingFloatText(const QString &s)
{
    qsizetype i = skipSpace(s);
    std::string out;
    auto at = [&](qsizetype k) -> char16_t { return k < s.size() ? s.at(k).unicode() : u'\0'; };
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    if (at(i) == u'+' || at(i) == u'-') {
        out.push_back(char(at(i)));
        ++i;
    }
    bool digits = false;
    while (isDigit(at(i))) {
        out.push_back(char(at(i++)));
        digits = true;
    }
    if (at(i) == u'.') {
        std::string frac = ".";
        qsizetype k = i + 1;
        while (isDigit(at(k))) {
            frac.push_back(char(at(k++)));
            digits = true;
        }
        out += frac;
        i = k;
    }
    if (!digits)
        return std::string();
    if (at(i) == u'e' || at(i) == u'E') {
        std::string exp = "e";
        qsizetype k = i + 1;
        if (at(k) == u'+' || at(k) == u'-')
            exp.push_back(char(at(k++)));
        bool expDigits = false;
        while (isDigit(at(k))) {
            exp.push_back(char(at(k++)));
            expDigits = true;
        }
        if (expDigits)
            out += exp;
    }
    return out;
}

template <typename T>
T readFloat(const QString &s)
{
    std::string text = leadingFloatText(s);
    if (text.empty())
        return T(0);
    const char *begin = text.data();
    if (*begin == '+')
        ++begin;
    T value = T(0);
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        const bool negative = *begin == '-';
        // Overflow gives infinity, underflow zero, as strtod does.
        const bool tiny = text.find("e-") != std::string::npos;
        if (tiny)
            return negative ? -T(0) : T(0);
        return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    }
    return value;
}

// Offsets (in UTF-16 units) of the grapheme cluster boundaries of s, from 0 to s.size().
std::vector<qsizetype> graphemeBoundaries(const QString &s)
{
    std::vector<qsizetype> bounds;
    bounds.push_back(0);
    if (s.isEmpty())
        return bounds;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.toStart();
    for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary())
        bounds.push_back(p);
    if (bounds.back() != s.size())
        bounds.push_back(s.size());
    return bounds;
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

} // namespace

QString StringHelper::formatDouble(const char *format, double value)
{
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    if (n < 0)
        return QString();
    if (size_t(n) < sizeof buffer)
        return QString::fromLatin1(buffer, n);
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, value);
    return QString::fromLatin1(big.data(), n);
}

QString StringHelper::dateString(const QString &text, const QString &format)
{
    const std::optional<QDateTime> date = DateFormatAdapter::parse(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return DateFormatAdapter::format(date.value_or(QDateTime::currentDateTime()), format);
}

namespace {
constexpr double kDateRangeMs = 8.64e15; // the range of a date, either side of 1970
} // namespace

std::optional<qint64> StringHelper::epochMSecs(double value, double scale)
{
    const double ms = std::trunc(value * scale);
    if (!std::isfinite(ms) || ms < -kDateRangeMs || ms > kDateRangeMs)
        return std::nullopt;
    return qint64(ms);
}

QString StringHelper::timeStampString(const QString &text, const QString &format)
{
    const double ms = doubleValue(text) * 1000.0;
    const double clamped = std::isnan(ms) ? 0.0 : std::clamp(ms, -kDateRangeMs, kDateRangeMs);
    return DateFormatAdapter::format(QDateTime::fromMSecsSinceEpoch(epochMSecs(clamped, 1.0).value_or(0)), format);
}

QString StringHelper::remainingTimeText(const QString &text)
{
    const qint64 s = integerValue(text);
    if (s > 86399)
        return QString::number(s / 86400) + QStringLiteral("天");
    if (s >= 3600)
        return QString::number(s / 3600) + QStringLiteral("小时");
    return QString::number(s / 60) + QStringLiteral("分钟");
}

QString StringHelper::remainingTimeDetail(const QString &text)
{
    const qint64 s = integerValue(text);
    QString out;
    if (s > 86399)
        out += QString::number(s / 86400) + QStringLiteral("天");
    if (s % 86400 >= 3600)
        out += QString::number((s % 86400) / 3600) + QStringLiteral("小时");
    if (s % 3600 >= -59)
        out += QString::number((s % 3600) / 60) + QStringLiteral("分");
    return out;
}

qint64 StringHelper::integerValue(const QString &text)
{
    return readInteger<qint64>(text);
}

qint32 StringHelper::intValue(const QString &text)
{
    return readInteger<qint32>(text);
}

qint64 StringHelper::longLongValue(const QString &text)
{
    return readInteger<qint64>(text);
}

double StringHelper::doubleValue(const QString &text)
{
    return readFloat<double>(text);
}

float StringHelper::floatValue(const QString &text)
{
    return readFloat<float>(text);
}

bool StringHelper::boolValue(const QString &text)
{
    qsizetype i = skipSpace(text);
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const char16_t c = text.at(i).unicode();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

qint64 StringHelper::centValue(const QString &text)
{
    return integerValue(formatDouble("%f", doubleValue(text) * 100.0));
}

int StringHelper::length(const QString &text)
{
    return int(graphemeBoundaries(text).size()) - 1;
}

QString StringHelper::trimmed(const QString &text)
{
    return text.trimmed();
}

QString StringHelper::substring(const QString &text, int from, int to)
{
    const std::vector<qsizetype> bounds = graphemeBoundaries(text);
    const int count = int(bounds.size()) - 1;
    const int start = qBound(0, from, count);
    const int end = qBound(start, to, count);
    return text.mid(bounds[size_t(start)], bounds[size_t(end)] - bounds[size_t(start)]);
}

QString StringHelper::character(const QString &text, int at)
{
    return substring(text, at, at + 1);
}

QString StringHelper::substringFromOffset(const QString &text, int offset)
{
    return substring(text, offset, std::numeric_limits<int>::max());
}

QString StringHelper::substringToOffset(const QString &text, int offset)
{
    return substring(text, 0, offset);
}

QString StringHelper::base64Encoded(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

std::optional<QString> StringHelper::base64Decoded(const QString &text)
{
    // Strict: only the standard alphabet, padded to a multiple of four, with
    // at most two "=" and only at the end.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                              || c == u'+' || c == u'/';
        if (c == u'=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    if (padding > 2)
        return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return out;
}

QString StringHelper::saltedDigest(const QString &text, const QString &suffix)
{
    const QString first = md5Hex(text.toUtf8());
    return digestExcerpt(md5Hex((first + suffix).toUtf8()));
}

QString StringHelper::digestExcerpt(const QString &text)
{
    return substring(text, 6, 26);
}
