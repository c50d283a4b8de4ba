/*
 * Checks TextUtil's validators, date and timestamp readers, character counts and text conversions
 * against tables of inputs. Simple yes-or-no validators go through expectAll, while functions with
 * other signatures or several results have tables of their own. The tests share no state. Expected
 * moments assume a local zone of UTC+8, which has to be in place before the program reads any
 * date.
 */
#include <gtest/gtest.h>

#include "QtPrint.h"

#include "TextUtil.h"

#include <QDateTime>

namespace {

struct MatchCase
{
    const char *text;
    bool expected;
};

// Takes a plain function pointer, so validators with exactly this signature can be passed by name.
// The text is printed in quotes on failure, which keeps empty and blank inputs visible.
void expectAll(bool (*check)(const QString &), std::initializer_list<MatchCase> cases)
{
    for (const MatchCase &c : cases)
        EXPECT_EQ(check(QString::fromUtf8(c.text)), c.expected) << '"' << c.text << '"';
}

} // namespace

// Exactly eleven digits with a known mobile prefix pass. Separators aren't skipped, so a number
// grouped with blanks is refused.
TEST(TextUtilValidation, PhoneNumbers)
{
    expectAll(TextUtil::isPhoneNumber, {
                                           {"13812345678", true},
                                           {"19912345678", true},
                                           {"12812345678", false},  // 12 is no mobile prefix
                                           {"138123456789", false}, // twelve digits
                                           {"1381234567", false},
                                           {"138 1234 5678", false},
                                           {"", false},
                                       });
}

// The length runs from 6 to 20, both included, and is counted in characters: the six Chinese ones
// pass although they take 18 bytes in UTF-8.
TEST(TextUtilValidation, PasswordsCountCharactersAndRejectLineBreaks)
{
    expectAll(TextUtil::isPassWord, {
                                        {"abcdef", true},
                                        {"abcdefghijklmnopqrst", true},   // 20
                                        {"abcde", false},                 // 5
                                        {"abcdefghijklmnopqrstu", false}, // 21
                                        {"abc\ndef", false},
                                        {"密码密码密码", true},
                                    });
}

// The rows sit on both sides of each limit: "cn" and "info" pass with two and four letters, while
// one letter and five letters fail.
TEST(TextUtilValidation, EmailTopLevelPartHasTwoToFourLetters)
{
    expectAll(TextUtil::isEmailAddress, {
                                            {"a.b@example.cn", true},
                                            {"user+tag@mail.example.info", true},
                                            {"user@example.abcde", false},
                                            {"user@example.c", false},
                                            {"userexample.com", false},
                                        });
}

TEST(TextUtilValidation, SimpleExpressions)
{
    expectAll(TextUtil::isPureNumber, {{"0123", true}, {"12a", false}, {"", false}});
    // A float needs a point with digits on both sides, so the integer "12" is refused. A leading
    // zero is allowed only directly before the point.
    expectAll(TextUtil::isFloatValue, {{"0.5", true}, {"12.05", true}, {"01.5", false}, {"12", false}, {"1.", false}});
    expectAll(TextUtil::isPureCharacters, {{"abcXYZ", true}, {"abc1", false}, {"", false}});
    // The scheme may be missing, but if present it has to be http or https. A host without a dot
    // is refused.
    expectAll(TextUtil::isURLAddress, {
                                          {"https://www.example.com/a/b?c=1&d=2", true},
                                          {"http://example.com", true},
                                          {"example.com/path", true},
                                          {"no-dots", false},
                                          {"ftp://example.com", false},
                                      });
}

TEST(TextUtilValidation, MoneyWithTwoDecimals)
{
    struct Case
    {
        const char *text;
        // The verdict on a finished amount.
        bool whole;
        // The verdict on text still being typed. It also lets through beginnings that can become
        // an amount, such as "", "12." and "0.", but refuses "012" and "12.555", which further
        // typing can't repair.
        bool typed;
    };
    const Case cases[] = {
        {"0", true, true},      {"12", true, true},     {"12.5", true, true},  {"12.55", true, true},
        {"0.05", true, true},   {"012", false, false},  {"12.555", false, false}, {"12.", false, true},
        {"", false, true},      {"0.", false, true},    {"1.2.", false, false}, {"abc", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TextUtil::isMoneyWithDecimalLengh(QString::fromUtf8(c.text), 2), c.whole) << c.text;
        EXPECT_EQ(TextUtil::isMoneyValueInputWithDecimalLengh(QString::fromUtf8(c.text), 2), c.typed) << c.text;
    }
    // With no decimals allowed, whole numbers still pass and a fraction fails.
    EXPECT_TRUE(TextUtil::isMoneyWithDecimalLengh(QStringLiteral("120"), 0));
    EXPECT_FALSE(TextUtil::isMoneyWithDecimalLengh(QStringLiteral("12.5"), 0));
}

// Each field is checked against its own range, without a calendar: 2024-02-31 passes because 31 is
// a possible day. A true result therefore doesn't prove that the date exists.
TEST(TextUtilDates, TimeDateAndDateTimeTypesCheckRangesOnly)
{
    expectAll(TextUtil::isTimeType, {{"23:59:59", true}, {"24:00:00", false}, {"12:60:00", false},
                                     {"12:00:60", false}, {"1:00:00", false}, {"12-00-00", false}});
    expectAll(TextUtil::isDateType, {{"2024-02-31", true}, {"2024-13-01", false}, {"2024-00-10", false},
                                     {"2024-01-32", false}, {"20a4-01-01", false}, {"2024/01/01", false}});
    // The fraction of a second is optional, but the separator has to be a blank; the ISO form with
    // T is refused.
    expectAll(TextUtil::isDateTimeType, {{"2024-01-02 03:04:05", true}, {"2024-01-02 03:04:05.123", true},
                                         {"2024-01-02T03:04:05", false}, {"2024-01-02", false},
                                         {"2024-01-02 25:04:05", false}});
}

TEST(TextUtilDates, ReadsAndWritesInTheCurrentZone)
{
    const auto date = TextUtil::toDate(QStringLiteral("2024-03-05 08:09:10"));
    ASSERT_TRUE(date);
    // Asia/Shanghai is UTC+8.
    EXPECT_EQ(date->toSecsSinceEpoch(), 1709597350);
    // The text must match the full pattern: a missing time and trailing characters both give no
    // date.
    EXPECT_FALSE(TextUtil::toDate(QStringLiteral("2024-03-05")));
    EXPECT_FALSE(TextUtil::toDate(QStringLiteral("2024-03-05 08:09:10 trailing")));

    EXPECT_EQ(TextUtil::toFormat(QStringLiteral("2024-03-05 20:09:10"), QStringLiteral("hh:mm a")).value_or(QString()),
              QStringLiteral("08:09 PM"));
    EXPECT_FALSE(TextUtil::toFormat(QStringLiteral("junk"), QStringLiteral("yyyy")));
    // Day and month are chosen so that swapping them would show: read month first, this would be 3
    // May.
    const auto custom = TextUtil::toDateWithFormat(QStringLiteral("05/03/2024"), QStringLiteral("dd/MM/yyyy"));
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->date(), QDate(2024, 3, 5));
}

// The number of digits decides the unit: ten are seconds, thirteen are milliseconds. Other lengths
// give no date, and an empty text when formatted.
TEST(TextUtilDates, TimestampsOfTenAndThirteenDigits)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(TextUtil::timeStampToString(QStringLiteral("1709597350"), format), QStringLiteral("2024-03-05 08:09:10"));
    EXPECT_EQ(TextUtil::timeStampToString(QStringLiteral("1709597350000"), format),
              TextUtil::timeStampToString(QStringLiteral("1709597350"), format));
    EXPECT_EQ(TextUtil::timeStampToString(QStringLiteral("170959735000"), format), QString());
    EXPECT_FALSE(TextUtil::timeStampToDate(QStringLiteral("123")));
    ASSERT_TRUE(TextUtil::timeStampToDate(QStringLiteral("1709597350123")));
    // The last three digits must survive as milliseconds and not be cut off by a conversion to
    // seconds.
    EXPECT_EQ(TextUtil::timeStampToDate(QStringLiteral("1709597350123"))->toMSecsSinceEpoch(), 1709597350123);
}

TEST(TextUtilCounts, CountsAndBlankTests)
{
    // Only the space character counts as a blank here; a tab does not.
    EXPECT_TRUE(TextUtil::isContainBlank(QStringLiteral("a b")));
    EXPECT_FALSE(TextUtil::isContainBlank(QStringLiteral("a\tb")));
    // Both ends of the range are exclusive: U+4E00 and U+9FFF are not counted as Chinese, their
    // inner neighbours U+4E01 and U+9FFE are.
    EXPECT_FALSE(TextUtil::isContainChinese(QStringLiteral("x\u4E00y")));
    EXPECT_TRUE(TextUtil::isContainChinese(QStringLiteral("x\u4E01y")));
    EXPECT_TRUE(TextUtil::isContainChinese(QStringLiteral("\u9FFE")));
    EXPECT_FALSE(TextUtil::isContainChinese(QStringLiteral("\u9FFF")));

    const QString mixed = QStringLiteral("a中😀");
    // Counts UTF-16 units, not visible characters: the emoji is a surrogate pair, so the three
    // symbols give 1 + 1 + 2 = 4.
    EXPECT_EQ(TextUtil::getCharacterNumOfStr(mixed), 4);
    EXPECT_EQ(TextUtil::getUTF8BytesNumOfStr(mixed), 1 + 3 + 4);
    // Four units of two bytes each make 8; the other 2 are the size of a byte order mark.
    EXPECT_EQ(TextUtil::getUTF16BytesNumOfStr(mixed), 2 + 8);
}

// Besides missing and empty values, the texts "null" and "(null)" count as blank. Trimming covers
// spaces, tabs and the ideographic space U+3000, and a number is never blank through its text
// "42".
TEST(TextUtilCounts, BlankValues)
{
    struct Case
    {
        QVariant value;
        bool blank;
    };
    const Case cases[] = {
        {QVariant(), true},
        {QVariant::fromValue(nullptr), true},
        {QVariant(QString()), true},
        {QVariant(QStringLiteral(" \t\u3000 ")), true},
        {QVariant(QStringLiteral("null")), true},
        {QVariant(QStringLiteral("(null)")), true},
        {QVariant(QStringLiteral("\n")), false}, // line breaks are not trimmed
        {QVariant(QStringLiteral(" x ")), false},
        {QVariant(42), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TextUtil::isBlankString(c.value), c.blank) << c.value.toString().toStdString();
}

TEST(TextUtilConversions, BlanksAndPercentCoding)
{
    // Only spaces are removed, so the tab stays.
    EXPECT_EQ(TextUtil::deleteAllBlank(QStringLiteral(" a b\tc ")), QStringLiteral("ab\tc"));
    // Inner spaces go as well, not just those at the ends.
    EXPECT_EQ(TextUtil::trim(QStringLiteral(" a b ")), QStringLiteral("ab"));
    EXPECT_EQ(TextUtil::trimSpace(QStringLiteral("a b c")), QStringLiteral("a+b+c"));

    // Letters, digits and - . _ ~ stay as they are; other characters become the percent codes of
    // their UTF-8 bytes, three for the Chinese one.
    EXPECT_EQ(TextUtil::URLEncodedString(QStringLiteral("a b!*'();:@&=+$,/?%#[]-._~中")),
              QStringLiteral("a%20b%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D-._~%E4%B8%AD"));
    // A plus stays a plus when decoding, so this doesn't undo trimSpace, which writes spaces as
    // plus signs.
    EXPECT_EQ(TextUtil::URLDecodedString(QStringLiteral("a%20b%E4%B8%AD+c")).value_or(QString()),
              QStringLiteral("a b中+c"));
    // Failure is an empty optional, never a partly decoded text. These three cover an incomplete
    // character, digits that aren't hex and a percent sign with nothing behind it.
    EXPECT_FALSE(TextUtil::URLDecodedString(QStringLiteral("%E4%B8"))); // truncated UTF-8
    EXPECT_FALSE(TextUtil::URLDecodedString(QStringLiteral("%zz")));
    EXPECT_FALSE(TextUtil::URLDecodedString(QStringLiteral("abc%")));
    const QString round = QStringLiteral("键 = value & more/?");
    EXPECT_EQ(TextUtil::URLDecodedString(TextUtil::URLEncodedString(round)).value_or(QString()), round);
}

// Blanks between the digit groups are ignored and the start of the number is compared with
// prefixes of different lengths. An unknown prefix or too short a number gives no bank.
TEST(TextUtilConversions, BankByCardNumberPrefix)
{
    struct Case
    {
        const char *number;
        const char *bank; // nullptr: none
    };
    const Case cases[] = {
        {"6222 0212 3456 7890", "工商银行"},
        {"6221 5049 9999 9999", "邮政储蓄银行"}, // eight-digit prefix
        {"8430 1234 5678", "浦发银行"},         // five-digit prefix
        {"6228 4800 0000 0000", nullptr},
        {"6222", nullptr}, // shorter than every prefix
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const auto bank = TextUtil::backbankenameWithBanknumber(QString::fromUtf8(c.number));
        if (c.bank)
            EXPECT_EQ(bank.value_or(QString()), QString::fromUtf8(c.bank)) << c.number;
        else
            EXPECT_FALSE(bank) << c.number;
    }
}

// The text counts thousandths: 12345 stands for 12.345. toPrice and normalPrice cut to two
// decimals and give 12.34, while noAmountPrice rounds to 12.35 and writes 12000 as "12". toPrice
// puts a plus even before zero, and unreadable text counts as 0.
TEST(TextUtilConversions, Prices)
{
    struct Case
    {
        const char *text;
        const char *toPrice;
        const char *normal;
        const char *noAmount;
    };
    const Case cases[] = {
        {"12345", "+12.34", "12.34", "12.35"}, {"12349", "+12.34", "12.34", "12.35"},
        {"12000", "+12.00", "12.00", "12"},    {"0", "+0.00", "0.00", "0"},
        {"abc", "+0.00", "0.00", "0"},         {"1050", "+1.05", "1.05", "1.05"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(TextUtil::toPrice(text), QString::fromUtf8(c.toPrice)) << c.text;
        EXPECT_EQ(TextUtil::normalPrice(text), QString::fromUtf8(c.normal)) << c.text;
        EXPECT_EQ(TextUtil::noAmountPrice(text), QString::fromUtf8(c.noAmount)) << c.text;
    }
}

TEST(TextUtilConversions, ReadableJson)
{
    // The result is for reading only: quotes and commas are dropped, so it can't be parsed as JSON
    // again.
    EXPECT_EQ(TextUtil::jsonStringWithString(QStringLiteral(R"({"a":1,"b":"x"})")),
              QStringLiteral("{\n\ta:1\n\tb:x\n}"));
}

// Syllables are joined without tones or blanks, and Latin text keeps its case. getJianTiPinYin
// returns just one upper-case letter for the whole text: "Z" for two characters, not "ZG".
TEST(TextUtilConversions, Pinyin)
{
    EXPECT_EQ(TextUtil::getPinyin(QStringLiteral("中国")), QStringLiteral("zhongguo"));
    EXPECT_EQ(TextUtil::getPinyin(QStringLiteral("阿尔巴尼亚")), QStringLiteral("aerbaniya"));
    EXPECT_EQ(TextUtil::getPinyin(QStringLiteral("Chad")), QStringLiteral("Chad"));
    EXPECT_EQ(TextUtil::getJianTiPinYin(QStringLiteral("中国")), QStringLiteral("Z"));
    EXPECT_EQ(TextUtil::getJianTiPinYin(QStringLiteral("abc")), QStringLiteral("A"));
    EXPECT_EQ(TextUtil::getJianTiPinYin(QString()), QString());
}
