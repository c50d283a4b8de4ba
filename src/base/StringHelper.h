#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Small operations on the client's text values: date texts, remaining-time
// texts, numeric readings, substrings by character, base64 and a salted digest.
//
// Numeric readings follow the classic "leading number" reading: white space is
// skipped, then an optional sign and the longest number that follows is read;
// a text without one reads as 0. Integers saturate at the limits of their type.
// Offsets and lengths count characters as the user sees them (grapheme clusters).
class StringHelper
{
public:
    // ---- dates (current locale and time zone) ----
    // The text read as "yyyy-MM-dd HH:mm:ss" and written in format; the current
    // moment written in format when the text is no such date.
    static QString dateString(const QString &text, const QString &format);
    // The text's floating-point value as seconds since 1970, written in format
    // (clamped to the range of a date).
    static QString timeStampString(const QString &text, const QString &format);
    // value * scale as whole milliseconds since 1970 (scale 1000 for seconds,
    // 1 for milliseconds); nothing for infinity, NaN or a moment beyond the
    // range of a date, which no integer conversion may see.
    static std::optional<qint64> epochMSecs(double value, double scale);

    // ---- remaining time, from the text's integer value in seconds ----
    static QString remainingTimeText(const QString &text);   // "3天", "5小时", "12分钟"
    static QString remainingTimeDetail(const QString &text); // "1天1小时1分"

    // ---- numeric readings ----
    static qint64 integerValue(const QString &text);
    static qint32 intValue(const QString &text);
    static qint64 longLongValue(const QString &text);
    static double doubleValue(const QString &text);
    static float floatValue(const QString &text);
    static bool boolValue(const QString &text);
    // The amount in hundredths: 19.99 gives 1999.
    static qint64 centValue(const QString &text);

    // ---- characters and substrings ----
    static int length(const QString &text);
    static QString trimmed(const QString &text);
    // Characters [from, to). Offsets outside the text are clamped to it.
    static QString substring(const QString &text, int from, int to);
    static QString character(const QString &text, int at);
    static QString substringFromOffset(const QString &text, int offset);
    static QString substringToOffset(const QString &text, int offset);

    // ---- data ----
    static QString base64Encoded(const QString &text);
    // Nothing for invalid base64 (strict, padded) or bytes that are no UTF-8.
    static std::optional<QString> base64Decoded(const QString &text);
    // md5hex(md5hex(text) + suffix), characters 6 to 25. The suffix is a
    // deployment setting (SettingKey::DigestSuffix); callers pass it in.
    static QString saltedDigest(const QString &text, const QString &suffix);
    // The 20 characters at offsets 6 to 25.
    static QString digestExcerpt(const QString &text);

    // printf-style formatting of one double, as C's snprintf does it (halves
    // round to even, "%f" has six decimals); locale independent.
    static QString formatDouble(const char *format, double value);
};
