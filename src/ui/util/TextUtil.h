#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>

// Operations on texts that the pages share: dates and timestamps, input
// validation, counts and blank tests, percent coding, bank lookup by card
// number, price texts, readable JSON and pinyin. None changes its argument;
// none raises: a text that does not fit gives false, nothing or "".
//
// Validation is a whole-text match of an ICU regular expression (\d and \w
// are Unicode-aware, "." stops at line breaks).
class TextUtil
{
public:
    // ---- dates and timestamps (current locale and time zone) ----
    static std::optional<QDateTime> toDate(const QString &text); // "yyyy-MM-dd HH:mm:ss"
    static std::optional<QDateTime> toDateWithFormat(const QString &text, const QString &format);
    // 10 characters: seconds since 1970; 13: milliseconds; else nothing.
    static std::optional<QDateTime> timeStampToDate(const QString &text);
    // The timestamp written in format; "" when it has another length.
    static QString timeStampToString(const QString &text, const QString &format);
    // toDate written in format; nothing when toDate finds no date.
    static std::optional<QString> toFormat(const QString &text, const QString &format);
    static bool isTimeType(const QString &text);     // "HH:mm:ss" by ranges
    static bool isDateType(const QString &text);     // "yyyy-MM-dd" by ranges (31 February passes)
    static bool isDateTimeType(const QString &text); // date, one blank, time

    // ---- validation ----
    static bool matchesRegex(const QString &text, const QString &pattern); // whole-text ICU match
    static bool isPhoneNumber(const QString &text);
    static bool isPureNumber(const QString &text);
    static bool isFloatValue(const QString &text);
    static bool isPureCharacters(const QString &text);
    static bool isPassWord(const QString &text);
    static bool isEmailAddress(const QString &text);
    static bool isURLAddress(const QString &text);
    static bool isMoneyWithDecimalLengh(const QString &text, qint64 decimals);
    // For an amount being typed: also "" and an amount ending in its decimal point.
    static bool isMoneyValueInputWithDecimalLengh(const QString &text, qint64 decimals);

    // ---- counts and tests ----
    static bool isContainBlank(const QString &text);
    static bool isContainChinese(const QString &text); // a UTF-16 unit in U+4E01..U+9FFE
    static int getCharacterNumOfStr(const QString &text);  // UTF-16 units
    static int getUTF8BytesNumOfStr(const QString &text);
    static int getUTF16BytesNumOfStr(const QString &text); // with the 2-byte byte-order mark
    // True for no value, a null value, a text that is empty after trimming
    // white space (not line breaks), "(null)" and "null".
    static bool isBlankString(const QVariant &value);

    // ---- conversions ----
    static QString deleteAllBlank(const QString &text);
    static QString trim(const QString &text); // the same as deleteAllBlank
    static QString trimSpace(const QString &text); // blanks become "+"
    // UTF-8 percent-encoding; only letters, digits and "-._~" stay as they are.
    static QString URLEncodedString(const QString &text);
    // Nothing when an escape is malformed or the bytes are no UTF-8.
    static std::optional<QString> URLDecodedString(const QString &text);
    static std::optional<QString> backbankenameWithBanknumber(const QString &cardNumber);
    static QString toPrice(const QString &text);       // "+12.34" from "12345"
    static QString normalPrice(const QString &text);   // "12.34" from "12345"
    static QString noAmountPrice(const QString &text); // "12.35" from "12345", "12" from "12000"
    static QString jsonStringWithString(const QString &text);
    static QString getPinyin(const QString &text);       // "中国" -> "zhongguo"
    static QString getJianTiPinYin(const QString &text); // "中国" -> "Z"
};
