/*
 * Implements the shared text helpers as functions that keep no state of their own, leaning on ICU
 * for regular expressions and transliteration. Date parsing and writing go through
 * DateFormatAdapter, pattern checks through matchesRegex and price texts through priceFormat. What
 * stays between calls is a transliterator cache for each thread and one bank table, both filled on
 * first use.
 */
#include "TextUtil.h"

#include "base/DateFormatAdapter.h"
#include "base/HexDigit.h"
#include "base/StringHelper.h"

#include <QHash>
#include <QStringDecoder>
#include <QUrl>

#include <unicode/regex.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cstdlib>
#include <memory>

namespace {

// ICU copies the UTF-16 units here, so the result does not depend on the QString staying alive.
icu::UnicodeString toIcu(const QString &s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

// One transliterator per thread and rule set (building one is costly).
const icu::Transliterator *transliterator(const char *rules)
{
    thread_local QHash<QByteArray, std::shared_ptr<icu::Transliterator>> cache;
    const QByteArray key(rules);
    auto it = cache.find(key);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::shared_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(rules), UTRANS_FORWARD, status));
        // A failed build is cached as a null pointer, so bad rules cost one attempt per thread and
        // transliterate then returns its text unchanged.
        if (U_FAILURE(status))
            t.reset();
        it = cache.insert(key, t);
    }
    // The cache keeps ownership: callers must not delete the pointer or use it after the thread
    // has ended.
    return it.value().get();
}

QString transliterate(const QString &text, const char *rules)
{
    const icu::Transliterator *t = transliterator(rules);
    if (!t)
        return text;
    icu::UnicodeString u = toIcu(text);
    t->transliterate(u);
    return fromIcu(u);
}

// The card-number prefixes (5, 6 or 8 digits) and their banks.
const QHash<QString, QString> &bankTable()
{
    // Flattens the lists by bank into one map from prefix to bank. If a prefix stood under two
    // banks, the later one would win, because insert replaces. A prefix of a new length also needs
    // that length in backbankenameWithBanknumber.
    static const QHash<QString, QString> table = [] {
        struct Entry
        {
            const char *bank;
            std::initializer_list<const char *> prefixes;
        };
        const Entry entries[] = {
            {"工商银行", {"402791", "427028", "620200", "622202", "900000", "900010"}},
            {"建设银行", {"421349", "434061", "436742", "622280", "623211"}},
            {"农业银行", {"620059", "621282", "622821", "622849", "623206"}},
            {"平安银行", {"602907", "621626", "627066", "627067", "627068", "627069"}},
            {"发展银行", {"412962", "415752", "622535", "998800"}},
            {"招商银行", {"402658", "410062", "690755"}},
            {"中信银行", {"433670", "442729", "968807", "968808", "968809"}},
            {"广大银行", {"620085", "620518", "622660", "622674"}},
            {"浦发银行", {"622516", "622517", "622518", "984301", "984303", "84301", "84336", "84342", "84361",
                          "84373", "84380", "84385", "84390", "87000", "87010", "87030", "87040", "87050"}},
            {"民生银行", {"415599", "421393", "622615", "622622"}},
            {"交通银行", {"405512", "601428", "622258", "622262"}},
            {"邮政储蓄银行", {"955100", "622150", "622188", "62215049", "62215050", "62215051", "62218849",
                              "62218850", "62218851"}},
            {"中国银行", {"456351", "601382", "621660", "621669"}},
        };
        QHash<QString, QString> t;
        for (const Entry &e : entries) {
            for (const char *prefix : e.prefixes)
                t.insert(QString::fromLatin1(prefix), QString::fromUtf8(e.bank));
        }
        return t;
    }();
    return table;
}

// The category covers the ordinary, the no-break and the ideographic space. Line breaks are
// control characters and therefore give false.
bool isWhiteSpaceNotNewline(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString priceFormat(const char *format, double amount)
{
    return StringHelper::formatDouble(format, amount);
}

} // namespace

// ---- dates ----

std::optional<QDateTime> TextUtil::toDate(const QString &text)
{
    return DateFormatAdapter::parse(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QDateTime> TextUtil::toDateWithFormat(const QString &text, const QString &format)
{
    return DateFormatAdapter::parse(text, format);
}

std::optional<QDateTime> TextUtil::timeStampToDate(const QString &text)
{
    // The length alone picks the unit, and it counts every character, blanks and signs included.
    // "1700000000" and "1700000000000" name the same moment.
    if (text.size() != 10 && text.size() != 13)
        return std::nullopt;
    const auto ms = StringHelper::epochMSecs(StringHelper::doubleValue(text), text.size() == 10 ? 1000.0 : 1.0);
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms);
}

QString TextUtil::timeStampToString(const QString &text, const QString &format)
{
    const std::optional<QDateTime> date = timeStampToDate(text);
    return date ? DateFormatAdapter::format(*date, format) : QString();
}

std::optional<QString> TextUtil::toFormat(const QString &text, const QString &format)
{
    const std::optional<QDateTime> date = toDate(text);
    if (!date)
        return std::nullopt;
    return DateFormatAdapter::format(*date, format);
}

bool TextUtil::isTimeType(const QString &text)
{
    // The length test comes first because at() needs a valid index.
    if (text.size() != 8 || text.at(2) != u':' || text.at(5) != u':')
        return false;
    return StringHelper::integerValue(text.mid(0, 2)) <= 23 && StringHelper::integerValue(text.mid(3, 2)) < 60
           && StringHelper::integerValue(text.mid(6, 2)) < 60;
}

bool TextUtil::isDateType(const QString &text)
{
    if (text.size() != 10 || text.at(4) != u'-' || text.at(7) != u'-')
        return false;
    if (!isPureNumber(text.mid(0, 4)))
        return false;
    const qint64 month = StringHelper::integerValue(text.mid(5, 2));
    const qint64 day = StringHelper::integerValue(text.mid(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool TextUtil::isDateTimeType(const QString &text)
{
    // Only the first 19 characters are examined, so a fraction of a second after them does not
    // matter.
    if (text.size() < 19)
        return false;
    return isDateType(text.mid(0, 10)) && text.at(10) == u' ' && isTimeType(text.mid(11, 8));
}

// ---- validation ----

bool TextUtil::matchesRegex(const QString &text, const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to its input, so the converted text needs a named variable
    // that outlives it; a temporary would be gone before matches runs.
    const icu::UnicodeString input = toIcu(text);
    icu::RegexMatcher matcher(toIcu(pattern), input, 0, status);
    // A malformed pattern counts as no match, so callers cannot tell it from a text that does not
    // fit.
    if (U_FAILURE(status))
        return false;
    const bool matched = matcher.matches(status);
    return U_SUCCESS(status) && matched;
}

bool TextUtil::isPhoneNumber(const QString &text)
{
    // Eleven digits in all: a prefix from 13 to 19 and nine more.
    return matchesRegex(text, QStringLiteral(R"(^(13|14|15|16|17|18|19)\d{9}$)"));
}

bool TextUtil::isPureNumber(const QString &text)
{
    return matchesRegex(text, QStringLiteral("^[0-9]+$"));
}

bool TextUtil::isFloatValue(const QString &text)
{
    // The fraction is required and leading zeros are refused: "0.50" passes, "1" and "01.5" do
    // not.
    return matchesRegex(text, QStringLiteral(R"(^([1-9]+[0-9]*|0)\.[0-9]+$)"));
}

bool TextUtil::isPureCharacters(const QString &text)
{
    return matchesRegex(text, QStringLiteral("^[a-zA-Z]+$"));
}

bool TextUtil::isPassWord(const QString &text)
{
    return matchesRegex(text, QStringLiteral("^.{6,20}$"));
}

bool TextUtil::isEmailAddress(const QString &text)
{
    return matchesRegex(text, QStringLiteral(R"([A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,4})"));
}

bool TextUtil::isURLAddress(const QString &text)
{
    // The second attempt takes the same shape without the scheme. Both want a dot in the host, so
    // "localhost" matches neither.
    return matchesRegex(text, QStringLiteral(R"(http(s)?:\/\/([\w-]+\.)+[\w-]+(\/[\w- .\/?%&=]*)?)"))
           || matchesRegex(text, QStringLiteral(R"(([\w-]+\.)+[\w-]+(\/[\w- .\/?%&=]*)?)"));
}

bool TextUtil::isMoneyWithDecimalLengh(const QString &text, qint64 decimals)
{
    // Zero needs its own pattern: the general one would contain the interval {1,0}, which ICU
    // rejects, and then no text would match.
    if (decimals == 0)
        return matchesRegex(text, QStringLiteral("^(([0])|([1-9]+[0-9]*))$"));
    const QString n = QString::number(decimals);
    // arg fills both marks with the same number. With 2 decimals, "0", "12", "0.5" and "12.34"
    // pass, while "012" and "1.234" fail.
    const QString pattern = QStringLiteral("^(([0])|([1-9]+[0-9]*)|([0][.][0-9]{1,%1})|([1-9]+[0-9]*[.][0-9]{1,%1}))$").arg(n);
    return matchesRegex(text, pattern);
}

bool TextUtil::isMoneyValueInputWithDecimalLengh(const QString &text, qint64 decimals)
{
    if (text.isEmpty())
        return true;
    QString candidate = text;
    const qsizetype dot = text.indexOf(u'.');
    // A closing point is tested as if a digit followed: "12." is checked as "12.1". With 0
    // decimals that still fails, so the point is refused there.
    if (dot >= 0 && dot == text.size() - 1)
        candidate += u'1';
    return isMoneyWithDecimalLengh(candidate, decimals);
}

// ---- counts and tests ----

bool TextUtil::isContainBlank(const QString &text)
{
    return text.contains(u' ');
}

bool TextUtil::isContainChinese(const QString &text)
{
    for (QChar c : text) {
        // Characters outside the Basic Multilingual Plane appear here as surrogates, which lie
        // above this range and do not count.
        if (c.unicode() >= 0x4E01 && c.unicode() <= 0x9FFE)
            return true;
    }
    return false;
}

int TextUtil::getCharacterNumOfStr(const QString &text)
{
    return int(text.size());
}

int TextUtil::getUTF8BytesNumOfStr(const QString &text)
{
    return int(text.toUtf8().size());
}

int TextUtil::getUTF16BytesNumOfStr(const QString &text)
{
    // Two bytes for each unit and two for the mark: "ab" gives 6 and an empty text gives 2.
    return int(text.size()) * 2 + 2;
}

bool TextUtil::isBlankString(const QVariant &value)
{
    if (!value.isValid())
        return true;
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString();
        qsizetype begin = 0;
        qsizetype end = s.size();
        while (begin < end && isWhiteSpaceNotNewline(s.at(begin)))
            ++begin;
        while (end > begin && isWhiteSpaceNotNewline(s.at(end - 1)))
            --end;
        // The two words are compared with the untrimmed text, so " null " is not blank although
        // "null" is.
        return begin == end || s == QLatin1String("(null)") || s == QLatin1String("null");
    }
    // Values of other types are judged by isNull alone, so a number 0 is not blank.
    return value.isNull();
}

// ---- conversions ----

QString TextUtil::deleteAllBlank(const QString &text)
{
    QString out = text;
    // Only U+0020 is removed; tabs, line breaks and other Unicode spaces stay.
    out.remove(u' ');
    return out;
}

QString TextUtil::trim(const QString &text)
{
    return deleteAllBlank(text);
}

QString TextUtil::trimSpace(const QString &text)
{
    QString out = text;
    out.replace(u' ', u'+');
    return out;
}

QString TextUtil::URLEncodedString(const QString &text)
{
    // The encoded form is pure ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

std::optional<QString> TextUtil::URLDecodedString(const QString &text)
{
    // Bytes are collected first and decoded together at the end, because one character can span
    // several escapes: "%E4%B8%AD" is the single character "中". A "+" stays a plus.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'%') {
            // Copy the run up to the next escape as UTF-8.
            qsizetype j = i;
            while (j < text.size() && text.at(j) != u'%')
                ++j;
            bytes += text.mid(i, j - i).toUtf8();
            // Stops on the last character of the run, so that the loop's own ++i lands on the
            // percent sign.
            i = j - 1;
            continue;
        }
        // Both digits must exist: a text ending in "%" or "%4" gives nothing.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexDigitValue(text.at(i + 1).unicode());
        const int lo = hexDigitValue(text.at(i + 2).unicode());
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For "%41" this is 4 * 16 + 1 = 65, the letter "A".
        bytes.append(char(hi * 16 + lo));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode does its work only when converted to QString, so this type must be spelled out and
    // hasError asked afterwards.
    QString out = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return out;
}

std::optional<QString> TextUtil::backbankenameWithBanknumber(const QString &cardNumber)
{
    const QString number = deleteAllBlank(cardNumber);
    const QHash<QString, QString> &table = bankTable();
    // Longer prefixes go first so that the more specific entry wins: a number starting with
    // 62215049 is found by 8 digits before 622150 is tried.
    for (int length : {8, 6, 5}) {
        if (number.size() < length)
            continue;
        const auto it = table.constFind(number.left(length));
        if (it != table.constEnd())
            return it.value();
    }
    return std::nullopt;
}

QString TextUtil::toPrice(const QString &text)
{
    // Integer division cuts the last digit off without rounding: 12345 / 10 = 1234, and 1234 /
    // 100.0 is written as "+12.34".
    const qint64 tenths = StringHelper::integerValue(text) / 10;
    return priceFormat("+%.2f", double(tenths) / 100.0);
}

QString TextUtil::normalPrice(const QString &text)
{
    const qint64 tenths = StringHelper::integerValue(text) / 10;
    return priceFormat("%.2f", double(tenths) / 100.0);
}

QString TextUtil::noAmountPrice(const QString &text)
{
    // Here the last digit is rounded, not cut: 12345 becomes 1234.5, then 12.345, and "%.2f"
    // writes "12.35".
    float amount = StringHelper::floatValue(text);
    amount = amount / 10.0f;
    amount = amount / 100.0f;
    const QString rounded = priceFormat("%.2f", double(amount));
    // This must stay a float: widened to double, 12.35 would show extra digits in its shortest
    // form.
    const float readBack = StringHelper::floatValue(rounded);
    // The shortest text that reads back as the same number: no trailing zeros.
    char buffer[64];
    // The fixed format rules out an exponent, and 64 characters hold even the largest float, which
    // has 39 digits before the point.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, readBack, std::chars_format::fixed);
    if (result.ec != std::errc())
        return rounded;
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString TextUtil::jsonStringWithString(const QString &text)
{
    QString out = text;
    // These are plain replacements that know nothing of JSON strings or nesting: a comma inside a
    // value also starts a new line, and the indent is one tab at every depth.
    out.replace(QStringLiteral(","), QStringLiteral("\n\t"));
    out.remove(u'"');
    out.replace(QStringLiteral("{"), QStringLiteral("{\n\t"));
    out.replace(QStringLiteral("}"), QStringLiteral("\n}"));
    return out;
}

QString TextUtil::getPinyin(const QString &text)
{
    // NFD splits a toned letter into its base and a combining mark, the marks are removed, and NFC
    // joins what remains. The blanks between syllables go last.
    QString latin = transliterate(text, "Any-Latin; NFD; [:Nonspacing Mark:] Remove; NFC");
    latin.remove(u' ');
    return latin;
}

QString TextUtil::getJianTiPinYin(const QString &text)
{
    // Han-Latin converts Chinese characters only; other scripts pass through, unlike with
    // Any-Latin in getPinyin.
    const QString latin = transliterate(text, "Han-Latin; NFD; [:Nonspacing Mark:] Remove; NFC");
    if (latin.isEmpty())
        return QString();
    icu::UnicodeString u = toIcu(latin);
    u.toTitle(nullptr);
    // A character outside the Basic Multilingual Plane takes two units, so the length is measured
    // to avoid cutting a surrogate pair.
    const int32_t firstLength = U16_LENGTH(u.char32At(0));
    return fromIcu(u.tempSubString(0, firstLength));
}
