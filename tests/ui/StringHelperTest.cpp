/*
 * Feeds short texts to StringHelper and checks what comes back: numbers, booleans, cents,
 * remaining times, dates, character offsets, Base64 and digests. Most tests walk a table of inputs
 * and stream the input into the assertion, so a failing row can be told from its neighbours. The
 * tests share no state and can run in any order. The date expectations hold only when the process
 * runs in a zone eight hours ahead of UTC, which nothing here sets up.
 */
#include <gtest/gtest.h>

#include "QtPrint.h"

#include "base/StringHelper.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <cmath>
#include <limits>

// Leading white space, one sign and then digits are read, up to the first character that doesn't
// fit. Without any digits the result is 0, as in "- 5", where the blank separates the sign from
// its digit.
TEST(StringHelperNumbers, LeadingIntegerWithSaturation)
{
    struct Case
    {
        const char *text;
        qint64 integer;
        // Kept apart from the 64-bit result because each width saturates at its own limits:
        // 99999999999 fits into 64 bits but becomes 2147483647 in 32.
        qint32 int32;
    };
    const Case cases[] = {
        {"12ab", 12, 12},
        {"ab", 0, 0},
        {"  -42", -42, -42},
        {"+7", 7, 7},
        {"\n 9", 9, 9},
        {"- 5", 0, 0},
        {"3.9", 3, 3},
        {"", 0, 0},
        {"99999999999", 99999999999LL, std::numeric_limits<qint32>::max()},
        {"-99999999999", -99999999999LL, std::numeric_limits<qint32>::min()},
        {"123456789012345678901234", std::numeric_limits<qint64>::max(), std::numeric_limits<qint32>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min(), std::numeric_limits<qint32>::min()},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(StringHelper::integerValue(text), c.integer) << c.text;
        EXPECT_EQ(StringHelper::longLongValue(text), c.integer) << c.text;
        EXPECT_EQ(StringHelper::intValue(text), c.int32) << c.text;
    }
}

// The longest readable start counts. "1e" has an exponent without digits, so only the 1 is used,
// and "1,5" stops at the comma because only a point separates decimals.
TEST(StringHelperNumbers, LeadingFloatingPoint)
{
    struct Case
    {
        const char *text;
        double value;
    };
    const Case cases[] = {
        {"19.99", 19.99}, {" -0.5x", -0.5}, {".25", 0.25}, {"5.", 5.0},   {"1e3", 1000.0},
        {"1e", 1.0},      {"abc", 0.0},     {"+3", 3.0},   {"1,5", 1.0},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(StringHelper::doubleValue(QString::fromUtf8(c.text)), c.value) << c.text;
        // The expected value is narrowed to float first, since the float nearest to 19.99 is a
        // different number from the double nearest to it.
        EXPECT_FLOAT_EQ(StringHelper::floatValue(QString::fromUtf8(c.text)), float(c.value)) << c.text;
    }
    // Overflow gives infinity here, unlike the integer readers, which stop at their limits.
    EXPECT_TRUE(std::isinf(StringHelper::doubleValue(QStringLiteral("1e999"))));
}

TEST(StringHelperNumbers, BoolAndCents)
{
    // True needs a leading Y or T in either case, or a number that isn't zero. Blanks, a sign and
    // leading zeros are passed over, so "007" and "-5" are true while "0" is false.
    const std::pair<const char *, bool> bools[] = {{"Y", true},  {"yes", true},   {"t", true},  {"True", true},
                                                   {"1", true},  {"007", true},   {"0", false}, {"no", false},
                                                   {"", false},  {" 9", true},    {"-5", true}, {"false", false}};
    for (const auto &[text, expected] : bools)
        EXPECT_EQ(StringHelper::boolValue(QString::fromUtf8(text)), expected) << text;

    // In binary, 19.99 * 100 is slightly below 1999 and 0.29 * 100 slightly below 29, so cutting
    // off the fraction would lose a cent. 1.005 * 100 also lands just under 100.5 and therefore
    // gives 100.
    EXPECT_EQ(StringHelper::centValue(QStringLiteral("19.99")), 1999);
    EXPECT_EQ(StringHelper::centValue(QStringLiteral("0.29")), 29);
    EXPECT_EQ(StringHelper::centValue(QStringLiteral("1.005")), 100);
    EXPECT_EQ(StringHelper::centValue(QStringLiteral("x")), 0);
}

TEST(StringHelperNumbers, SnprintfRoundsHalvesToEven)
{
    // 0.5, 1.5 and 2.5 are exact in binary, so these are real ties and show the rounding rule
    // itself: the even neighbour wins.
    EXPECT_EQ(StringHelper::formatDouble("%0.0f", 0.5), QStringLiteral("0"));
    EXPECT_EQ(StringHelper::formatDouble("%0.0f", 1.5), QStringLiteral("2"));
    EXPECT_EQ(StringHelper::formatDouble("%0.0f", 2.5), QStringLiteral("2"));
    EXPECT_EQ(StringHelper::formatDouble("%f", 1.0), QStringLiteral("1.000000"));
}

TEST(StringHelperTime, RemainingTimeCoarse)
{
    // Only the largest unit is written and the rest is dropped: 86399 seconds are 23 hours, 59
    // minutes and 59 seconds, shown as 23 hours. Minutes are the smallest unit, so 59 seconds show
    // as 0 minutes.
    const std::pair<const char *, const char *> cases[] = {
        {"86400", "1天"}, {"86399", "23小时"}, {"3600", "1小时"}, {"3599", "59分钟"},
        {"59", "0分钟"},  {"0", "0分钟"},      {"172800", "2天"}, {"junk", "0分钟"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(StringHelper::remainingTimeText(QString::fromUtf8(seconds)), QString::fromUtf8(text)) << seconds;
}

TEST(StringHelperTime, RemainingTimeDetailed)
{
    // Days and hours are left out when zero, but minutes are still written: 172800 gives "2天0分".
    // -30 holds no whole minute and counts as 0, whereas from -60 on the minutes are negative and
    // the text is empty.
    const std::pair<const char *, const char *> cases[] = {
        {"90061", "1天1小时1分"}, // one day, one hour, one minute and one second
        {"172800", "2天0分"},     {"3600", "1小时0分"}, {"0", "0分"},    {"59", "0分"},
        {"86399", "23小时59分"},  {"-30", "0分"},       {"-60", ""}, {"-3599", ""},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(StringHelper::remainingTimeDetail(QString::fromUtf8(seconds)), QString::fromUtf8(text)) << seconds;
}

TEST(StringHelperTime, DateStrings)
{
    EXPECT_EQ(StringHelper::dateString(QStringLiteral("2024-03-05 20:09:10"), QStringLiteral("MM/dd hh:mm a")),
              QStringLiteral("03/05 08:09 PM"));
    // An unreadable date gives the current moment.
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_EQ(StringHelper::dateString(QString(), QStringLiteral("yyyy")), year);
    // The stamp is 00:09:10 UTC, shown eight hours later in local time.
    EXPECT_EQ(StringHelper::timeStampString(QStringLiteral("1709597350"), QStringLiteral("yyyy-MM-dd HH:mm:ss")),
              QStringLiteral("2024-03-05 08:09:10"));
    // An unreadable stamp counts as 0, the epoch, and not as the current moment that dateString
    // falls back to.
    EXPECT_EQ(StringHelper::timeStampString(QStringLiteral("x"), QStringLiteral("yyyy-MM-dd HH:mm")),
              QStringLiteral("1970-01-01 08:00"));
    // A millisecond stamp is still taken as seconds: far in the future.
    EXPECT_GT(StringHelper::timeStampString(QStringLiteral("1709597350000"), QStringLiteral("y")).toLongLong(), 50000);
}

TEST(StringHelperCharacters, OffsetsCountUserPerceivedCharacters)
{
    // Four visible characters in eight UTF-16 units: 1 for the letter, 4 for the thumb with its
    // skin tone, 2 for e with its combining accent, 1 for the last. Offsets taken from
    // QString::size() would cut through them.
    const QString text = QStringLiteral("a👍🏽e\u0301中");
    EXPECT_EQ(StringHelper::length(text), 4);
    EXPECT_EQ(StringHelper::character(text, 1), QStringLiteral("👍🏽"));
    EXPECT_EQ(StringHelper::character(text, 2), QStringLiteral("e\u0301"));
    // The end offset is exclusive, so 1 to 3 takes characters 1 and 2.
    EXPECT_EQ(StringHelper::substring(text, 1, 3), QStringLiteral("👍🏽e\u0301"));
    EXPECT_EQ(StringHelper::substringFromOffset(text, 3), QStringLiteral("中"));
    EXPECT_EQ(StringHelper::substringToOffset(text, 1), QStringLiteral("a"));
    // Out of range offsets are clamped.
    EXPECT_EQ(StringHelper::substring(text, 3, 99), QStringLiteral("中"));
    EXPECT_EQ(StringHelper::substring(text, -5, 1), QStringLiteral("a"));
    // A start behind the end gives an empty text; the two are not swapped.
    EXPECT_EQ(StringHelper::substring(text, 3, 1), QString());
    EXPECT_EQ(StringHelper::trimmed(QStringLiteral(" \n x y \t\n")), QStringLiteral("x y"));
}

TEST(StringHelperData, Base64)
{
    EXPECT_EQ(StringHelper::base64Encoded(QStringLiteral("中文 ok")), QStringLiteral("5Lit5paHIG9r"));
    EXPECT_EQ(StringHelper::base64Decoded(QStringLiteral("5Lit5paHIG9r")).value_or(QString()), QStringLiteral("中文 ok"));
    EXPECT_EQ(StringHelper::base64Decoded(QStringLiteral("YQ==")).value_or(QString()), QStringLiteral("a"));
    // Decoding is strict: missing or misplaced padding, blanks, foreign characters and data after
    // the padding all fail, and so do bytes that aren't valid UTF-8.
    for (const char *bad : {"YQ", "YQ=", "Y Q==", "YQ==YQ==", "Y===", "*abc", "/w=="}) // "/w==" is the byte 0xFF
        EXPECT_FALSE(StringHelper::base64Decoded(QString::fromLatin1(bad))) << bad;
    // Empty input is a success with an empty result. The fallback "x" would show up if it were
    // treated as a failure.
    EXPECT_EQ(StringHelper::base64Decoded(QString()).value_or(QStringLiteral("x")), QString());
}

TEST(StringHelperData, DigestExcerptAndSaltedDigest)
{
    const QString digest = QStringLiteral("0123456789abcdefghijklmnopqrstuv");
    // The excerpt is 20 characters long, indexes 6 to 25 of the 32.
    EXPECT_EQ(StringHelper::digestExcerpt(digest), QStringLiteral("6789abcdefghijklmnop"));
    // md5("abc") = 900150983cd24fb0d6963f7d28e17f72; md5 of that + "xyz" excerpted.
    const QString salted = StringHelper::saltedDigest(QStringLiteral("abc"), QStringLiteral("xyz"));
    EXPECT_EQ(salted.size(), 20);
    // The second hash runs over the 32 hex characters of the first digest followed by the salt,
    // not over its 16 raw bytes.
    EXPECT_EQ(salted, StringHelper::digestExcerpt(QString::fromLatin1(
                          QCryptographicHash::hash("900150983cd24fb0d6963f7d28e17f72xyz", QCryptographicHash::Md5)
                              .toHex())));
    EXPECT_NE(salted, StringHelper::saltedDigest(QStringLiteral("abc"), QStringLiteral("xy1")));
}
