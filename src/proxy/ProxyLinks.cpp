#include "ProxyLinks.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include "ProxyNotifications.h"
#include "base/NotificationCenter.h"

namespace {

std::optional<QString> utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> strictBase64(const QByteArray &text, QByteArray::Base64Options options)
{
    auto result = QByteArray::fromBase64Encoding(text, options | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// The leading decimal integer of a text after optional blanks and a sign,
// saturated; 0 when there is none.
qlonglong leadingInteger(const QString &text)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        negative = text.at(i++) == QLatin1Char('-');
    qlonglong value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i)
        value = std::min<qlonglong>(value * 10 + (text.at(i).unicode() - '0'), 1LL << 40);
    return negative ? -value : value;
}

bool isPort(qlonglong port) { return port >= 1 && port <= 65535; }

// method:password@host:port with the last "@" and the last ":" as delimiters.
std::optional<QVariantMap> readPlainSs(QString candidate)
{
    if (candidate.startsWith(QLatin1String("ss://")))
        candidate.remove(0, 5);
    const qsizetype c1 = candidate.indexOf(QLatin1Char(':'));
    const qsizetype c2 = candidate.lastIndexOf(QLatin1Char(':'));
    const qsizetype at = candidate.lastIndexOf(QLatin1Char('@'));
    if (c1 < 0 || c2 == c1 || at < 0 || !(c1 < at && at < c2))
        return std::nullopt;
    const qlonglong port = leadingInteger(candidate.mid(c2 + 1));
    if (!isPort(port))
        return std::nullopt;
    return QVariantMap{{QStringLiteral("ServerHost"), candidate.mid(at + 1, c2 - at - 1)},
                       {QStringLiteral("ServerPort"), int(port)},
                       {QStringLiteral("Method"), candidate.left(c1)},
                       {QStringLiteral("Password"), candidate.mid(c1 + 1, at - c1 - 1)}};
}

// The authority of a link: the text after "scheme://" up to "/", "?" or "#".
QString authorityOf(const QString &link, qsizetype schemeLength, const QString &stops)
{
    QString rest = link.mid(schemeLength);
    for (qsizetype i = 0; i < rest.size(); ++i)
        if (stops.contains(rest.at(i)))
            return rest.left(i);
    return rest;
}

std::optional<QVariantMap> readSs(const QString &link)
{
    if (auto plain = readPlainSs(link))
        return plain;
    // The encoded form: base64 (which may hold "/") up to a "#" remark or "?".
    QString body = authorityOf(link, 5, QStringLiteral("#?"));
    while (body.endsWith(QLatin1Char('/')))
        body.chop(1);
    if (body.size() % 4 == 2)
        body += QStringLiteral("==");
    else if (body.size() % 4 == 3)
        body += QLatin1Char('=');
    const auto bytes = strictBase64(body.toLatin1(), QByteArray::Base64Encoding);
    if (!bytes || body.isEmpty())
        return std::nullopt;
    const auto text = utf8(*bytes);
    if (!text)
        return std::nullopt;
    return readPlainSs(*text);
}

void postInvalidQr()
{
    NotificationCenter::defaultCenter().post(
        NOTIFY_INVALIDE_QR, QVariant(),
        {{QStringLiteral("urls"), QStringLiteral("配置二维码无效!")}, {QStringLiteral("source"), QStringLiteral("qrcode")}});
}

std::optional<QVariantMap> readSsr(const QString &link)
{
    // The decoded text carries the password: it is never logged.
    const std::optional<QString> decoded = DecodeURLSafeBase64(link.mid(6));
    if (!decoded || decoded->isEmpty()) {
        postInvalidQr();
        return std::nullopt;
    }
    QString main = *decoded;
    QVariantMap params;
    const qsizetype q = decoded->indexOf(QLatin1Char('?'));
    if (q == 0)
        return std::nullopt;
    if (q > 0) {
        main = decoded->left(q - 1);
        const QStringList pieces = decoded->mid(q + 1).split(QLatin1Char('&'));
        for (const QString &piece : pieces) {
            const qsizetype eq = piece.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            if (const auto value = DecodeURLSafeBase64(piece.mid(eq + 1)))
                params.insert(piece.left(eq), *value);
        }
    }
    QStringList parts;
    for (int i = 0; i < 5; ++i) {
        const qsizetype colon = main.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        parts << main.left(colon);
        main.remove(0, colon + 1);
    }
    const auto password = DecodeURLSafeBase64(main);
    const qlonglong port = leadingInteger(parts.at(1));
    if (!password || !isPort(port) || parts.at(0).isEmpty())
        return std::nullopt;
    auto param = [&](const char *key) { return params.value(QLatin1String(key)).toString(); };
    return QVariantMap{{QStringLiteral("ServerHost"), parts.at(0)},
                       {QStringLiteral("ServerPort"), int(port)},
                       {QStringLiteral("ssrProtocol"), parts.at(2)},
                       {QStringLiteral("Method"), parts.at(3)},
                       {QStringLiteral("ssrObfs"), parts.at(4)},
                       {QStringLiteral("Password"), *password},
                       {QStringLiteral("ssrObfsParam"), param("obfsparam")},
                       {QStringLiteral("Remark"), param("remarks")},
                       {QStringLiteral("ssrProtocolParam"), param("protoparam")},
                       {QStringLiteral("ssrGroup"), param("group")}};
}

} // namespace

std::optional<QVariantMap> ParseProxyURL(const QString &link)
{
    if (link.startsWith(QLatin1String("ss://"))) {
        if (authorityOf(link, 5, QStringLiteral("/?#")).isEmpty())
            return std::nullopt;
        return readSs(link);
    }
    if (link.startsWith(QLatin1String("ssr://"))) {
        if (authorityOf(link, 6, QStringLiteral("/?#")).isEmpty())
            return std::nullopt;
        return readSsr(link);
    }
    return std::nullopt;
}

std::optional<QString> DecodeURLSafeBase64(const QString &text)
{
    QString standard = text;
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (standard.size() % 4 != 0)
        standard += QLatin1Char('=');
    const auto bytes = strictBase64(standard.toLatin1(), QByteArray::Base64Encoding);
    if (!bytes || standard.contains(QChar(0xfffd)) || QString::fromLatin1(standard.toLatin1()) != standard)
        return QString();
    return utf8(*bytes);
}

namespace {

constexpr qsizetype kNoBound = -1;
// Lengths past this are taken as having no bound.
constexpr qsizetype kLongest = qsizetype(1) << 30;

qsizetype boundedSum(qsizetype a, qsizetype b)
{
    return a == kNoBound || b == kNoBound || a + b > kLongest ? kNoBound : a + b;
}

qsizetype boundedProduct(qsizetype a, qsizetype b)
{
    if (a == 0 || b == 0)
        return 0;
    return a == kNoBound || b == kNoBound || a > kLongest / b ? kNoBound : a * b;
}

// How far before a removed match a later match may begin, for a pattern
// whose matches allow a bound: a text longer than the reach that begins a
// match already holds a whole match from its first character, so a match
// that began further back would have been found before the one removed.
// Lengths are UTF-16 units; a class or "." counts 2 (it may match a
// character outside the BMP).
//
//   "ab|c"                    2: no match is longer
//   "ssr://([A-Za-z0-9_-]+)"  8: "ssr://" and one character of the class
//   "MAX=[0-9]+"              6
//
// Known for patterns of a bounded length, for a bounded part followed by
// one part that has a reach (a bounded atom repeated without bound, a group
// of such), and for branches that each have one; nothing for anything else:
// anchors, look-around, back-references, lazy or possessive repeats, an
// unbounded part before the last, pattern text beyond ASCII.
class PatternReach
{
public:
    static std::optional<qsizetype> of(const QString &pattern)
    {
        PatternReach reader(pattern);
        const QList<QList<Item>> branches = reader.branches();
        if (!reader.m_ok || reader.m_at != reader.m_pattern.size())
            return std::nullopt;
        return reach(branches);
    }

private:
    // An atom repeated from `low` to `high` times: its longest text, and its
    // reach when that has no bound (a group's).
    struct Item
    {
        qsizetype atom = 0;
        std::optional<qsizetype> atomReach;
        qsizetype low = 1;
        qsizetype high = 1;
    };
    using Branch = QList<Item>;

    explicit PatternReach(const QString &pattern) : m_pattern(pattern) {}

    static qsizetype longest(const Item &item) { return boundedProduct(item.atom, item.high); }

    static qsizetype longest(const Branch &items)
    {
        qsizetype sum = 0;
        for (const Item &item : items)
            sum = boundedSum(sum, longest(item));
        return sum;
    }

    static qsizetype longest(const QList<Branch> &branches)
    {
        qsizetype most = 0;
        for (const Branch &branch : branches) {
            const qsizetype length = longest(branch);
            if (length == kNoBound)
                return kNoBound;
            most = std::max(most, length);
        }
        return most;
    }

    static std::optional<qsizetype> reach(const Item &item)
    {
        if (const qsizetype length = longest(item); length != kNoBound)
            return length;
        if (item.atom != kNoBound)
            return boundedProduct(item.atom, item.low);
        if (item.low == 1 && item.high == 1)
            return item.atomReach;
        return std::nullopt;
    }

    // A bounded part, then the last item's reach.
    static std::optional<qsizetype> reach(const Branch &items)
    {
        if (const qsizetype length = longest(items); length != kNoBound)
            return length;
        const qsizetype before = longest(items.first(items.size() - 1));
        const std::optional<qsizetype> last = reach(items.last());
        if (before == kNoBound || !last || *last == kNoBound)
            return std::nullopt;
        return boundedSum(before, *last);
    }

    static std::optional<qsizetype> reach(const QList<Branch> &branches)
    {
        qsizetype most = 0;
        for (const Branch &branch : branches) {
            const std::optional<qsizetype> one = reach(branch);
            if (!one || *one == kNoBound)
                return std::nullopt;
            most = std::max(most, *one);
        }
        return most;
    }

    bool take(char16_t c)
    {
        if (m_at < m_pattern.size() && m_pattern.at(m_at) == QChar(c)) {
            ++m_at;
            return true;
        }
        return false;
    }

    qsizetype refuse()
    {
        m_ok = false;
        return 0;
    }

    // The branches of a group (or of the whole pattern), up to its ")".
    QList<Branch> branches()
    {
        QList<Branch> all{Branch()};
        while (m_ok && m_at < m_pattern.size() && m_pattern.at(m_at) != QLatin1Char(')')) {
            if (take(u'|')) {
                all.append(Branch());
                continue;
            }
            all.last().append(repeated(atom()));
        }
        return all;
    }

    Item atom()
    {
        const QChar c = m_pattern.at(m_at++);
        switch (c.unicode()) {
        case u'(': {
            if (take(u'?') && !take(u':'))
                return {refuse()};
            const QList<Branch> inner = branches();
            if (!take(u')'))
                return {refuse()};
            return {longest(inner), reach(inner)};
        }
        case u'[':
            return {characterClass()};
        case u'.':
            return {2};
        case u'\\':
            return {escape()};
        }
        if (c.unicode() >= 128 || QStringView(u"^$|)?*+{}]").contains(c))
            return {refuse()};
        return {1};
    }

    // After a backslash: a class of one character or a quoted sign.
    qsizetype escape()
    {
        if (m_at >= m_pattern.size())
            return refuse();
        const QChar c = m_pattern.at(m_at++);
        if (QStringView(u"dDwWsS").contains(c))
            return 2;
        if (c.unicode() < 128 && !c.isLetterOrNumber())
            return 1;
        return refuse();
    }

    // After "[": one character of a set, up to its "]".
    qsizetype characterClass()
    {
        take(u'^');
        if (take(u']'))
            return refuse(); // a leading "]" is one of the set: not read here
        while (m_ok && m_at < m_pattern.size()) {
            const QChar c = m_pattern.at(m_at++);
            if (c == QLatin1Char(']'))
                return 2;
            if (c == QLatin1Char('[') || c.unicode() >= 128)
                return refuse(); // "[:alpha:]" and the like
            if (c == QLatin1Char('\\'))
                escape();
        }
        return refuse();
    }

    static constexpr qsizetype kNoDigits = -2;

    qsizetype number()
    {
        qsizetype value = kNoDigits;
        for (; m_at < m_pattern.size() && m_pattern.at(m_at) >= QLatin1Char('0') && m_pattern.at(m_at) <= QLatin1Char('9');
             ++m_at)
            value = std::min(std::max<qsizetype>(value, 0) * 10 + (m_pattern.at(m_at).unicode() - u'0'), kLongest);
        return value;
    }

    Item repeated(Item item)
    {
        if (take(u'?')) {
            item.low = 0;
        } else if (take(u'*')) {
            item.low = 0;
            item.high = kNoBound;
        } else if (take(u'+')) {
            item.high = kNoBound;
        } else if (take(u'{')) {
            item.low = item.high = number();
            if (take(u','))
                item.high = m_at < m_pattern.size() && m_pattern.at(m_at) != QLatin1Char('}') ? number() : kNoBound;
            if (item.low < 0 || item.high == kNoDigits || !take(u'}'))
                refuse();
        } else {
            return item;
        }
        if (take(u'?') || take(u'+'))
            refuse(); // lazy or possessive
        return item;
    }

    QString m_pattern;
    qsizetype m_at = 0;
    bool m_ok = true;
};

} // namespace

QStringList RegexMatchesOneByOne(const QRegularExpression &re, const QString &text)
{
    QStringList matches;
    QString work = text;
    for (;;) {
        const QRegularExpressionMatch m = re.match(work);
        if (!m.hasMatch() || m.capturedLength() == 0)
            return matches;
        matches << m.captured(0);
        work.remove(m.capturedStart(), m.capturedLength());
    }
}

QStringList RegexMatches(const QString &text, const QString &pattern)
{
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return {};
    const std::optional<qsizetype> reach = PatternReach::of(pattern);
    if (!reach)
        return RegexMatchesOneByOne(re, text);
    // Every search of the definition reads the whole working copy: one that
    // is not valid UTF-16 matches nothing. Valid, it needs no check again.
    if (!QStringView(text).isValidUtf16())
        return {};
    constexpr auto unchecked = QRegularExpression::DontCheckSubjectStringMatchOption;

    // The working copy is `kept` followed by text[pos..]. Of `kept` only the
    // last `reach` units may still begin a match: a match begins there only
    // when the last removal joined them to what follows (or, for the next,
    // to what it removed). So each search looks at those units and the text
    // after them, never at the whole copy, and nothing is copied but the
    // text between matches: one pass over the text.
    QStringList matches;
    QString kept;
    qsizetype pos = 0;
    for (;;) {
        qsizetype from = std::max<qsizetype>(0, kept.size() - *reach);
        if (from > 0 && kept.at(from).isLowSurrogate())
            --from;
        const qsizetype tail = kept.size() - from;
        // A match that begins in the tail, read with as much of the text as
        // it may need: the window grows while a match begun there runs on
        // to its end.
        if (tail > 0) {
            QRegularExpressionMatch m;
            for (qsizetype window = *reach + 64;; window *= 2) {
                qsizetype take = std::min(window, text.size() - pos);
                if (pos + take < text.size() && text.at(pos + take - 1).isHighSurrogate())
                    ++take;
                const bool whole = pos + take >= text.size();
                QString subject = kept.mid(from);
                subject.append(QStringView(text).mid(pos, take));
                m = re.match(subject, 0,
                             whole ? QRegularExpression::NormalMatch : QRegularExpression::PartialPreferFirstMatch,
                             unchecked);
                if (!m.hasPartialMatch() || m.capturedStart() >= tail)
                    break;
            }
            if (m.hasMatch() && m.capturedStart() < tail) {
                if (m.capturedLength() == 0)
                    return matches;
                matches << m.captured(0);
                const qsizetype start = from + m.capturedStart(), end = from + m.capturedEnd();
                if (end <= kept.size()) {
                    kept.remove(start, end - start);
                } else {
                    pos += end - kept.size();
                    kept.truncate(start);
                }
                continue;
            }
        }
        // Otherwise the first match in the rest of the text.
        const QRegularExpressionMatch m = re.match(text, pos, QRegularExpression::NormalMatch, unchecked);
        if (!m.hasMatch() || m.capturedLength() == 0)
            return matches;
        matches << m.captured(0);
        kept.append(QStringView(text).mid(pos, m.capturedStart() - pos));
        pos = m.capturedEnd();
    }
}

QStringList SplitProxyURLs(const QString &text)
{
    if (text.startsWith(QLatin1String("ssr://")))
        return RegexMatches(text, QStringLiteral("ssr://([A-Za-z0-9_-]+)"));
    if (text.startsWith(QLatin1String("ss://")))
        return RegexMatches(text, QStringLiteral("ss://([A-Za-z0-9_-]+)"));
    return {};
}

QString DataSHA1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}
