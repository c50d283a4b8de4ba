// Profiles, links, settings and the merge of feeds: the proxy client's data
// rules, row by row.

#include "ProxyTestSupport.h"
#include "ProxyTextOracles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <random>

#include "AgentFiles.h"
#include "ImportConfirmation.h"
#include "ProxyLinks.h"
#include "ProxyNotifications.h"
#include "ProxyPaths.h"
#include "ProxyTexts.h"
#include "ServerProfile.h"
#include "base/NotificationCenter.h"

namespace {

// Pins the behaviour of the proxy client's data layer with fixed tables, round trips and seeded
// random input. Links become dictionaries through ParseProxyURL, dictionaries become ServerProfile
// objects, and ServerProfileManager splits those between the settings file and the keyring. The
// manager and settings are singletons shared through shared(), so a restart is played by
// resetForTesting(), after which the manager must be fetched again. Text search and feed merging
// are also compared with slower reference versions that follow their definition step by step.
// Keyring writes are finished by a separate call after save(), so a test calls
// finishKeyringWrites() before it looks for an item there.
ServerProfile profile(const QString &host, const QString &password, quint16 port = 8388)
{
    ServerProfile p;
    p.serverHost = host;
    p.password = password;
    p.serverPort = port;
    return p;
}

// The empty subclass gives these tests a suite name of their own while they keep the set-up of
// ProxyFixture. The other model classes below do the same.
class ProfileModel : public ProxyFixture
{
};

TEST_F(ProfileModel, ValidityFollowsHostPasswordAndSsrPairing)
{
    // The defaults describe a valid plain profile, so a row names just the fields that it changes.
    // Protocol and obfs count as a pair: both empty is valid, while "origin" with an empty obfs is
    // not.
    struct Row
    {
        const char *host;
        const char *password = "pw";
        const char *protocol = "origin";
        const char *obfs = "plain";
        bool valid = true;
    };
    const Row rows[] = {
        {.host = "10.0.0.1"},
        {.host = "::1"},
        {.host = "2001:db8::5"},
        {.host = "node_1.lan"},
        {.host = "my-host.example.com"},
        {.host = "-bad.example", .valid = false},
        {.host = "bad-.example", .valid = false},
        {.host = "a..b", .valid = false},
        {.host = "has blank", .valid = false},
        {.host = "", .valid = false},
        {.host = "10.0.0.1", .password = "", .valid = false},
        {.host = "10.0.0.1", .protocol = "origin", .obfs = "", .valid = false},
        {.host = "10.0.0.1", .protocol = "", .obfs = "", .valid = true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        // The port is 0 in each row, and some rows still expect a valid profile. Validity
        // therefore does not depend on the port, and a caller that needs a usable port has to
        // check it separately.
        ServerProfile p = profile(QString::fromUtf8(row.host), QString::fromUtf8(row.password), 0);
        p.ssrProtocol = QString::fromUtf8(row.protocol);
        p.ssrObfs = QString::fromUtf8(row.obfs);
        EXPECT_EQ(p.isValid(), row.valid);
    }
    // Hosts that hold more than the address or name: a line break, a NUL.
    const QChar nul(u'\0');
    // A regular expression that ends in $ also matches before a final line break, and a C string
    // function stops at the first NUL. A check built on either would accept "node.example\n" or an
    // address with more text behind it, so these hosts must be refused as a whole.
    for (const QString &host : {QStringLiteral("node.example\n"), QStringLiteral("10.0.0.1\n"),
                                QStringLiteral("10.0.0.1") + nul + QStringLiteral("evil"), QStringLiteral("::1") + nul,
                                QStringLiteral("node.example") + nul + QStringLiteral("x")}) {
        // The trace prints the host as hex because a line break or a NUL would not be visible in
        // the failure message.
        SCOPED_TRACE(host.toUtf8().toHex().toStdString());
        EXPECT_FALSE(profile(host, QStringLiteral("pw"), 0).isValid());
    }
    // A new profile has a port and a method but no host or password, so it is invalid until it is
    // filled. Its uuid is already there: 36 characters in upper case.
    const ServerProfile fresh;
    EXPECT_EQ(fresh.serverPort, 8379);
    EXPECT_EQ(fresh.method, QStringLiteral("aes-128-cfb"));
    EXPECT_FALSE(fresh.isValid());
    EXPECT_EQ(fresh.uuid.size(), 36);
    EXPECT_EQ(fresh.uuid, fresh.uuid.toUpper());
}

TEST_F(ProfileModel, ApplyLowerCasesNamesWrapsPortsAndSkipsBadDictionaries)
{
    ServerProfile p;
    p.remark = QStringLiteral("kept");
    // The port is cut to 16 bits, so 70000 becomes 70000 - 65536 = 4464 and is not refused. The
    // dictionary has no remark, and apply() leaves a field without a key as it was, which keeps
    // "kept".
    ASSERT_TRUE(p.apply({{"ServerHost", "h"}, {"ServerPort", 70000}, {"Method", "AES-256-CFB"}, {"Password", "x"},
                         {"ssrObfs", "TLS1.2_Ticket_Auth"}}));
    EXPECT_EQ(p.method, QStringLiteral("aes-256-cfb"));
    EXPECT_EQ(p.serverPort, 4464);
    EXPECT_EQ(p.remark, QStringLiteral("kept"));
    EXPECT_EQ(p.ssrObfs, QStringLiteral("tls1.2_ticket_auth"));
    // The first dictionary has no port and the second has a number where the host must be a
    // string. Each gives no profile at all, not one with defaults in the gaps.
    EXPECT_FALSE(ServerProfile::fromDictionary({{"ServerHost", "h"}, {"Method", "m"}, {"Password", "x"}}));
    EXPECT_FALSE(ServerProfile::fromDictionary({{"ServerHost", 5}, {"ServerPort", 1}, {"Method", "m"}, {"Password", "x"}}));
    const auto withId = ServerProfile::fromDictionary(
        {{"Id", "ABC"}, {"ServerHost", "h"}, {"ServerPort", 1}, {"Method", "m"}, {"Password", "x"}});
    ASSERT_TRUE(withId);
    EXPECT_EQ(withId->uuid, QStringLiteral("ABC"));
}

TEST_F(ProfileModel, TitlesAndLocalProxyConfiguration)
{
    ServerProfile p = profile(QStringLiteral("10.0.0.1"), QStringLiteral("pw"), 443);
    p.remark = QStringLiteral("Home");
    EXPECT_EQ(p.displayTitle(), QStringLiteral("Home (10.0.0.1:443)"));
    p.remark.clear();
    EXPECT_EQ(p.displayTitle(), QStringLiteral("10.0.0.1:443"));
    // The local port comes from the shared settings and not from the profile, so it has to be set
    // before ssLocalConfig() builds the map.
    ProxySettings::shared().setSocks5ListenPort(1999);
    QVariantMap config = p.ssLocalConfig();
    EXPECT_EQ(config.value("local_port").toInt(), 1999);
    EXPECT_EQ(config.value("local_address").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(config.value("obfs").toString(), QStringLiteral("plain"));
    // Clearing obfs alone removes all four SSR keys from the configuration, although the protocol
    // was not cleared. The four are written together or not at all.
    p.ssrObfs.clear();
    config = p.ssLocalConfig();
    for (const char *key : {"protocol", "protocol_param", "obfs", "obfs_param"})
        EXPECT_FALSE(config.contains(QLatin1String(key))) << key;
    // With obfs empty the local proxy can run the profile. With "http_simple" it cannot, so a
    // caller has to ask before it starts the local proxy for a profile.
    EXPECT_TRUE(p.isRunnableByLocalProxy());
    p.ssrObfs = QStringLiteral("http_simple");
    EXPECT_FALSE(p.isRunnableByLocalProxy());
}

class LinkModel : public ProxyFixture
{
};

TEST_F(LinkModel, SsLinksInBothFormsReadTheSame)
{
    const QString plain = QStringLiteral("aes-256-cfb:p@ss:w0rd@10.0.0.1:8388");
    // The text is 35 bytes long, which Base64 turns into 48 characters with one "=" at the end.
    // Removing it checks that the reader accepts 47 characters without padding.
    const QString encoded = QString::fromLatin1(plain.toUtf8().toBase64()).remove(QLatin1Char('='));
    struct Row
    {
        QString link;
        bool readable;
    };
    const Row rows[] = {
        {QStringLiteral("ss://") + plain, true},
        {QStringLiteral("ss://") + plain + QStringLiteral("#remark"), true},
        {QStringLiteral("ss://") + encoded, true},
        {QStringLiteral("ss://") + encoded + QStringLiteral("#Home"), true},
        // SIP002-like form: method and password encoded, the address plain.
        {QStringLiteral("ss://YWVzLTI1Ni1jZmI6cHc@10.0.0.1:8388"), false},
        {QStringLiteral("ss://!!!notbase64"), false},
        {QStringLiteral("ss://aes-256-cfb:pw@10.0.0.1:0"), false},
        {QStringLiteral("ss://aes-256-cfb:pw@10.0.0.1:70000"), false},
        {QStringLiteral("ss://aes-256-cfb:pw@10.0.0.1:port"), false},
        {QStringLiteral("ss://"), false},
        {QStringLiteral("http://aes-256-cfb:pw@10.0.0.1:8388"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.link.toStdString());
        const auto d = ParseProxyURL(row.link);
        // This has to be an ASSERT: an unexpected empty result would otherwise be skipped by the
        // next line, and an unexpected result would be compared with values that do not belong to
        // it.
        ASSERT_EQ(d.has_value(), row.readable);
        if (!d)
            continue;
        EXPECT_EQ(d->value("Method").toString(), QStringLiteral("aes-256-cfb"));
        EXPECT_EQ(d->value("Password").toString(), QStringLiteral("p@ss:w0rd"));
        EXPECT_EQ(d->value("ServerHost").toString(), QStringLiteral("10.0.0.1"));
        EXPECT_EQ(d->value("ServerPort").toInt(), 8388);
        // The part after # is accepted but not read as a remark, so the key is missing from the
        // dictionary instead of being empty.
        EXPECT_FALSE(d->contains("Remark"));
    }
}

TEST_F(LinkModel, ShareLinksReadBackIntoEqualProfiles)
{
    ServerProfile ss = profile(QStringLiteral("ss.example"), QStringLiteral("pa/ss+wörd"), 8443);
    ss.method = QStringLiteral("chacha20-ietf");
    const QString ssLink = ss.shareText();
    EXPECT_TRUE(ssLink.startsWith(QLatin1String("ss://")));
    EXPECT_FALSE(ssLink.endsWith(QLatin1Char('=')));

    ServerProfile ssr = profile(QStringLiteral("ssr.example"), QStringLiteral("secret/+="), 9000);
    ssr.method = QStringLiteral("aes-256-cfb");
    ssr.ssrProtocol = QStringLiteral("auth_aes128_md5");
    ssr.ssrProtocolParam = QStringLiteral("32:abc");
    ssr.ssrObfs = QStringLiteral("tls1.2_ticket_auth");
    ssr.ssrObfsParam = QStringLiteral("cdn.example");
    ssr.remark = QStringLiteral("东京 01");
    ssr.ssrGroup = QStringLiteral("组 A");
    const QString ssrLink = ssr.shareText();
    EXPECT_TRUE(ssrLink.startsWith(QLatin1String("ssr://")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ssr://[A-Za-z0-9_-]+$")).match(ssrLink).hasMatch());

    for (const ServerProfile &original : {ss, ssr}) {
        const auto url = original.shareURL();
        ASSERT_TRUE(url);
        const auto d = ParseProxyURL(original.shareText());
        ASSERT_TRUE(d) << original.shareText().toStdString();
        const auto back = ServerProfile::fromDictionary(*d);
        ASSERT_TRUE(back);
        // The stored dictionaries are compared because they cover the fields that are kept. Ids
        // are taken out first, since the profile read back is a new one with its own id.
        QVariantMap a = original.storedDictionary(), b = back->storedDictionary();
        a.remove("Id");
        b.remove("Id");
        if (original.ssrObfs == QLatin1String("plain")) {
            // An ss:// link carries no SSR fields, remark or group.
            for (const char *key : {"Remark", "ssrGroup", "ssrProtocolParam", "ssrObfsParam"})
                a.remove(QLatin1String(key)), b.remove(QLatin1String(key));
        }
        EXPECT_EQ(a, b);
    }
}

TEST_F(LinkModel, SsrLinksWithoutParametersBadBase64AndBadPorts)
{
    // The counter tells two kinds of failure apart. A body that is not Base64 posts the
    // notification, while a decoded body with a bad port or too few fields, or an unknown scheme,
    // is refused without one, so the count stays at 1 to the end.
    int invalid = 0;
    const QObject context;
    NotificationCenter::defaultCenter().addObserver(NOTIFY_INVALIDE_QR, const_cast<QObject *>(&context),
                                                    [&](const Notification &) { ++invalid; });
    // The body ends right after the encoded password, with no parameter part behind it. Remark and
    // group then read as empty text and the link is still accepted.
    const auto bare = ParseProxyURL(QStringLiteral("ssr://") +
                                    EncodeURLSafeBase64(QStringLiteral("h.example:443:origin:aes-128-cfb:plain:") +
                                                        EncodeURLSafeBase64(QStringLiteral("pw"))));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->value("Remark").toString(), QString());
    EXPECT_EQ(bare->value("ssrGroup").toString(), QString());
    EXPECT_EQ(bare->value("Password").toString(), QStringLiteral("pw"));
    EXPECT_EQ(invalid, 0);

    EXPECT_FALSE(ParseProxyURL(QStringLiteral("ssr://***")));
    EXPECT_EQ(invalid, 1);
    EXPECT_FALSE(ParseProxyURL(QStringLiteral("ssr://") + EncodeURLSafeBase64(QStringLiteral("h:99999:origin:m:plain:cHc"))));
    EXPECT_FALSE(ParseProxyURL(QStringLiteral("ssr://") + EncodeURLSafeBase64(QStringLiteral("h:443:origin"))));
    EXPECT_FALSE(ParseProxyURL(QStringLiteral("ftp://x")));
    EXPECT_EQ(invalid, 1);
}

TEST_F(LinkModel, TextHelpers)
{
    // "YWI" lacks its padding character and must still decode to "ab".
    EXPECT_EQ(DecodeURLSafeBase64(QStringLiteral("YWI")), QStringLiteral("ab"));
    // These bytes encode to "YW+/", whose last two letters are not in the URL-safe alphabet, and
    // 0xbf cannot stand alone in UTF-8. The result must be no value, which differs from the next
    // check, where "%%%" gives a value that is an empty string.
    EXPECT_FALSE(DecodeURLSafeBase64(QString::fromLatin1(QByteArray("\x61\x6f\xbf").toBase64())));
    EXPECT_EQ(DecodeURLSafeBase64(QStringLiteral("%%%")), QString());
    // Two bytes need three Base64 letters and one "=", so a size of 3 shows that the padding is
    // dropped. Three bytes fill four letters exactly and need none.
    EXPECT_EQ(EncodeURLSafeBase64(QStringLiteral("ab")).size(), 3);
    EXPECT_EQ(EncodeURLSafeBase64(QStringLiteral("abc")).size(), 4);
    EXPECT_EQ(SplitProxyURLs(QStringLiteral("ssr://AAA\nssr://BBB")), (QStringList{"ssr://AAA", "ssr://BBB"}));
    EXPECT_EQ(SplitProxyURLs(QStringLiteral("ss://AAA ss://BBB")), (QStringList{"ss://AAA", "ss://BBB"}));
    EXPECT_EQ(SplitProxyURLs(QStringLiteral("http://x")), QStringList());
    EXPECT_EQ(RegexMatches(QStringLiteral("aba"), QStringLiteral("a")), (QStringList{"a", "a"}));
    // A pattern that does not compile gives an empty list, so a caller cannot tell it from a text
    // without matches.
    EXPECT_EQ(RegexMatches(QStringLiteral("aba"), QStringLiteral("(")), QStringList());
    EXPECT_EQ(DataSHA1Hex("abc"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

using oracle::matchesOneByOne;

TEST_F(LinkModel, RegexMatchesJoinsTheTextAroundEachRemovedMatch)
{
    const QString ssr = QStringLiteral("ssr://([A-Za-z0-9_-]+)");
    const QString longLink = QStringLiteral("ssr://") + QString(3000, QLatin1Char('A'));
    struct Row
    {
        QString text, pattern;
        QStringList matches;
    };
    const Row rows[] = {
        {"ssr:/ssr://AAA/BBB", ssr, {"ssr://AAA", "ssr://BBB"}},
        {"acb", "ab|c", {"c", "ab"}},
        {"aabcbabcc", "abc", {"abc", "abc", "abc"}},
        {"MAMAX=1X=2", "MAX=[0-9]+", {"MAX=1", "MAX=2"}},
        {QString(1000, QLatin1Char('x')) + longLink + "\n" + longLink, ssr, {longLink, longLink}},
        {QString(700, QLatin1Char('x')) + "xxy", "x{700}y|z", {QString(700, QLatin1Char('x')) + "y"}},
        {"ss" + QString(600, QLatin1Char('-')) + "r://A", ssr, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.left(40).toStdString());
        EXPECT_EQ(RegexMatches(row.text, row.pattern), row.matches);
        EXPECT_EQ(matchesOneByOne(row.text, row.pattern), row.matches);
    }
    // Texts made of the patterns' own characters, long enough to need more
    // than one look at the text, match as they do one by one.
    std::mt19937 random(20261217);
    const QList<std::pair<QString, QString>> patterns{
        {"ab|c", "abc"}, {"abc", "abcx"}, {"a+b", "abx"}, {"x{3}y|z", "xyz"}, {"[ab]c|ca", "abc"},
        {ssr, "ssr:/A\n"}, {"MAX=[0-9]+", "MAX=1\n"}};
    for (const auto &[pattern, alphabet] : patterns) {
        for (int n = 0; n < 60; ++n) {
            QString text;
            const int length = int(random() % 3000);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(int(random() % alphabet.size()));
            SCOPED_TRACE((pattern + " / " + text.left(60)).toStdString());
            // The first difference ends the test, so the trace names the one text that failed and
            // is not followed by thousands of others.
            ASSERT_EQ(RegexMatches(text, pattern), matchesOneByOne(text, pattern));
        }
    }
}

// The search that RegexMatches replaced, kept as it was: windows of the
// text, and after each match a walk back over everything before it, one
// partial match at a time. It gives what the definition gives on any text
// of the BMP (on others a window may end inside a surrogate pair: Qt then
// finds nothing in it, and its matches are lost).
QString windowLiveTail(const QRegularExpression &re, const QString &text)
{
    // start marks how much at the end must be kept. A partial match that reaches the end can still
    // grow into a match; once that is removed, the text before it meets what follows, so the
    // shorter text is searched again. For "ssr:/ssr:/" start goes from 10 to 5 to 0, and both
    // prefixes stay.
    qsizetype start = text.size();
    while (start > 0) {
        const QRegularExpressionMatch m = re.match(text.left(start), 0, QRegularExpression::PartialPreferFirstMatch);
        // The joined text may already hold a complete match. The tail is then not shortened at
        // all, and the next search of the caller finds that match.
        if (m.hasMatch())
            return text;
        // Each pass has to move start to the left. Without the second condition a partial match at
        // the very end would repeat the same search for ever.
        if (!m.hasPartialMatch() || m.capturedStart() >= start)
            break;
        start = m.capturedStart();
    }
    return text.mid(start);
}

QStringList matchesByWindows(const QString &text, const QString &pattern)
{
    const QRegularExpression re(pattern);
    QStringList matches;
    if (!re.isValid())
        return matches;
    // The working copy is `tail` followed by text[pos..]; whatever was left
    // before the tail can no longer begin a match (the patterns have no
    // anchors or look-behind). A search looks at the tail and a window of the
    // rest, widened while a match may run on past the window, so a long text
    // is neither copied nor searched again after each match.
    constexpr qsizetype kFirstWindow = 256;
    QString tail;
    qsizetype pos = 0;
    qsizetype window = kFirstWindow;
    for (;;) {
        const qsizetype rest = text.size() - pos;
        // Once the window covers the rest, no more characters can follow, so a normal match
        // decides. Before that the partial mode is needed, because a link cut off by the window's
        // end would otherwise be taken as complete.
        const bool whole = window >= rest;
        QString subject = tail;
        subject.append(QStringView(text).mid(pos, whole ? rest : window));
        const QRegularExpressionMatch m =
            re.match(subject, 0, whole ? QRegularExpression::NormalMatch : QRegularExpression::PartialPreferFirstMatch);
        // The match may run on past the window, so the same text is searched again with 512
        // characters, then 1024, and so on. Position and tail stay as they are, and the loop ends
        // at the latest when the window covers the rest.
        if (m.hasPartialMatch()) {
            window *= 2;
            continue;
        }
        // With neither a match nor a partial one, nothing in the tail or the window can begin a
        // match that ends later. Both can be dropped before the search moves on.
        if (!m.hasMatch()) {
            if (whole)
                return matches;
            pos += window;
            tail.clear();
            continue;
        }
        // Removing an empty match would leave the text unchanged and the loop would find it again
        // without end, so the search stops with what it has.
        if (m.capturedLength() == 0)
            return matches;
        matches << m.captured(0);
        // Remove the match: the texts on both sides join and are searched together.
        const qsizetype start = m.capturedStart(), end = m.capturedEnd();
        QString before = subject.left(start);
        // A match that ends inside the old tail leaves a remainder there, which belongs between
        // the text before the match and the unread text. In that case pos must not move, which the
        // max with 0 below ensures.
        if (end < tail.size())
            before.append(QStringView(tail).mid(end));
        pos += std::max<qsizetype>(0, end - tail.size());
        tail = windowLiveTail(re, before);
        window = kFirstWindow;
    }
}


// Crafted texts for a pattern: what makes a search walk back, joins made by
// removed matches, characters outside the BMP (where only the definition is
// the oracle), patterns without a reach.
struct CraftedText
{
    const char *name;
    QString pattern;
    QString text;
};

QList<CraftedText> craftedTexts()
{
    const QString ssr = QStringLiteral("ssr://([A-Za-z0-9_-]+)");
    const QString link = QStringLiteral("ssr://") + QString(500, QLatin1Char('B'));
    const QString emoji = QString::fromUcs4(U"\U0001F680");
    QString nested, nestedLinks;
    // The 150 prefixes stand in front of the 150 bodies, and a body ends at the slash of the next
    // one. The last prefix takes "/L0x", the one before it then meets "/L1x", and so on, so each
    // link exists only after the previous one is removed.
    for (int i = 0; i < 150; ++i) {
        nested += QStringLiteral("ssr:/");
        nestedLinks += QStringLiteral("/L%1x").arg(i);
    }
    QString markers;
    // The same nesting is built for the marker: 80 times "MA", then 80 times "X=" and a digit. The
    // digit ends at the next X, so one marker is taken at a time.
    for (int i = 0; i < 80; ++i)
        markers += QStringLiteral("MA");
    for (int i = 0; i < 80; ++i)
        markers += QStringLiteral("X=%1").arg(i % 10);
    // The order of the rows matters, because the test below picks one of them by its index.
    return {
        {"every letter may begin a link", ssr, QString(3000, QLatin1Char('s')) + link},
        {"every letter may begin the marker", "MAX=[0-9]+", QString(4000, QLatin1Char('M')) + "MAX=1"},
        {"each link taken makes the next", ssr, nested + nestedLinks},
        {"each marker taken makes the next", "MAX=[0-9]+", markers},
        {"prefixes of the scheme before the link", ssr, QStringLiteral("ssr:ssr:/ss") + link + "sr://x ssr:" + link},
        {"links one after another", ssr, (link + QStringLiteral("ssr:/")).repeated(20) + "/tail"},
        {"a class atom may match a character outside the BMP", "a[^x]+",
         QString(300, QLatin1Char('a')) + emoji + "x" + emoji.repeated(200) + "ax"},
        {"a link after a character outside the BMP", ssr, QString(255, QLatin1Char('x')) + emoji + " " + link},
        {"a link split by a character outside the BMP", ssr, "ssr:/" + emoji + "/" + link.mid(6)},
        {"branches of a bounded length", "ab|c", QString("aacbcbaabcc").repeated(40)},
        {"a pattern without a reach", "a+b", QString(300, QLatin1Char('a')) + "bb" + QString(200, QLatin1Char('a')) + "b"},
        {"a lone surrogate", ssr, link + QChar(0xd800) + link},
    };
}

bool onlyBmp(const QString &text)
{
    // Qt stores a character outside the BMP as two surrogates. Looking for any surrogate finds
    // those pairs and also a lone one, and both keep a text away from the comparison with the
    // window search.
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
}

TEST_F(LinkModel, RegexMatchesGivesWhatTheDefinitionAndTheSearchItReplacedGive)
{
    for (const CraftedText &row : craftedTexts()) {
        SCOPED_TRACE(row.name);
        const QStringList matches = RegexMatches(row.text, row.pattern);
        EXPECT_EQ(matches, matchesOneByOne(row.text, row.pattern));
        if (onlyBmp(row.text))
            EXPECT_EQ(matches, matchesByWindows(row.text, row.pattern));
    }
    // The search it replaced lost a link behind a character outside the BMP
    // that a window's end cut in two.
    const CraftedText cut = craftedTexts().at(7);
    ASSERT_EQ(RegexMatches(cut.text, cut.pattern).size(), 1);
    EXPECT_TRUE(matchesByWindows(cut.text, cut.pattern).isEmpty());

    // Random texts of the patterns' own characters, some with a character
    // outside the BMP, for patterns with a reach and without one.
    std::mt19937 random(20461);
    const QString rocket = QString::fromUcs4(U"\U0001F680");
    const QList<std::pair<QString, QString>> patterns{
        {"ssr://([A-Za-z0-9_-]+)", "ssr:/A\n"}, {"ss://([A-Za-z0-9_-]+)", "s:/A-"}, {"MAX=[0-9]+", "MAX=1\n"},
        {"ab|c", "abc"}, {"abc", "abcx"}, {"x{3}y|z", "xyz"}, {"[ab]c|ca", "abc"}, {"(a|bc+)", "abc"},
        {"a[0-9]*", "a01"}, {"(?:ab|ba)+", "abx"}, {"a[^x]+", "ax"}, {"a+b", "abx"}, {"(ab)+c", "abc"}};
    for (const auto &[pattern, alphabet] : patterns) {
        for (int n = 0; n < 120; ++n) {
            // Every third text may hold a rocket, so most texts are still compared with both
            // reference searches.
            const bool wide = n % 3 == 0;
            QString text;
            const int length = int(random() % 1500);
            for (int i = 0; i < length; ++i) {
                // A wide text draws from one number more than the alphabet has letters, and that
                // extra number stands for the rocket. With "abc" the picks run from 0 to 3, and 3
                // adds the rocket.
                const qsizetype pick = qsizetype(random() % (alphabet.size() + (wide ? 1 : 0)));
                text += pick < alphabet.size() ? QString(alphabet.at(pick)) : rocket;
            }
            SCOPED_TRACE((pattern + " / " + text.left(60)).toStdString());
            const QStringList matches = RegexMatches(text, pattern);
            ASSERT_EQ(matches, matchesOneByOne(text, pattern));
            // The text itself is asked and not the wide flag, since a short wide text may have
            // drawn no rocket and can then be compared as well.
            if (onlyBmp(text))
                ASSERT_EQ(matches, matchesByWindows(text, pattern));
        }
    }
}

class SettingsModel : public ProxyFixture
{
};

TEST_F(SettingsModel, ModeActionsStoreTheirPairAndFreshKeysReadEmpty)
{
    ProxySettings &s = ProxySettings::shared();
    // On a fresh settings file, an unset mode is no value at all, while the proxy switch, the port
    // and the old port have defaults. Code that reads the mode has to handle the missing value.
    EXPECT_FALSE(s.proxyOn());
    EXPECT_FALSE(s.proxyRunningMode());
    EXPECT_EQ(s.socks5ListenPort(), ProxySettings::kDefaultSocks5Port);
    EXPECT_EQ(s.socks5ListenPortOld(), 0);
    struct Row
    {
        ProxyModeAction action;
        const char *mode;
        const char *acl;
    };
    // Three actions share the mode "whiteList" and differ only in the ACL file, so the mode alone
    // does not tell which action was chosen.
    const Row rows[] = {{ProxyModeAction::pac, "auto", ""},
                        {ProxyModeAction::global, "global", ""},
                        {ProxyModeAction::manual, "manual", ""},
                        {ProxyModeAction::aclAuto, "whiteList", "gfwlist.acl"},
                        {ProxyModeAction::aclBackChn, "whiteList", "backchn.acl"},
                        {ProxyModeAction::whiteList, "whiteList", "chn.acl"}};
    for (const Row &row : rows) {
        const ProxyModePair pair = proxyModePair(row.action);
        EXPECT_STREQ(pair.mode, row.mode);
        EXPECT_STREQ(pair.aclFileName, row.acl);
        // An empty ACL name means that the mode uses no file, and it must not count as a known
        // one. The expected value is therefore true just for the rows that name a file.
        EXPECT_EQ(isKnownAclFileName(QLatin1String(row.acl)), *row.acl != 0);
    }
    EXPECT_FALSE(isKnownAclFileName(QStringLiteral("../../etc/passwd")));
    s.setServerProfiles({QVariantMap{{"Id", "X"}, {"ServerPort", 1}}});
    s.setProxy4NetworkServices({"A", "B"});
    // The values are written out before the settings are pointed at the same file again. The reads
    // below go through shared() anew and not through the earlier reference.
    s.sync();
    ProxySettings::setFileForTesting(s.fileName());
    EXPECT_EQ(ProxySettings::shared().serverProfiles()->first().toMap().value("Id").toString(), QStringLiteral("X"));
    EXPECT_EQ(*ProxySettings::shared().proxy4NetworkServices(), (QStringList{"A", "B"}));
}

class ManagerModel : public ProxyFixture
{
};

TEST_F(ManagerModel, SaveKeepsPasswordsInTheKeyringAndOnlyValidProfiles)
{
    {
        // The reference stays inside this block because the manager is reset right after it, and a
        // reference kept longer would belong to the old one.
        ServerProfileManager &m = ServerProfileManager::shared();
        EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("还没有服务器设定！")});
        EXPECT_EQ(m.currentProfileId(), QString());
        // The middle profile has no password and is therefore invalid. save() skips it, which is
        // why two profiles are stored and two passwords reach the keyring.
        m.profiles = {profile("a.example", "pa"), profile("b.example", ""), profile("c.example", "pc")};
        m.save();
        ASSERT_TRUE(m.finishKeyringWrites(5000));
        const QVariantList stored = *ProxySettings::shared().serverProfiles();
        ASSERT_EQ(stored.size(), 2);
        for (const QVariant &d : stored)
            EXPECT_FALSE(d.toMap().contains("Password"));
        EXPECT_EQ(keyring->size(), 2);
        EXPECT_EQ(*ProxySettings::shared().activeServerProfileId(), m.profiles.first().uuid);
        EXPECT_TRUE(QFile::exists(ProxyPaths::ssLocalConfig()));
    }
    ServerProfileManager::resetForTesting();
    ServerProfileManager &again = ServerProfileManager::shared();
    ASSERT_EQ(again.profiles.size(), 2);
    // The settings hold no password, so "pc" can only have come from the keyring. It also shows
    // that the profile moved up to index 1 after the invalid one was left out.
    EXPECT_EQ(again.profiles.at(1).password, QStringLiteral("pc"));
    again.profiles.clear();
    // Saving an empty list has to clean up everywhere: the active id, the local proxy's
    // configuration file and the passwords in the keyring. Otherwise a deleted server's password
    // would stay behind.
    again.save();
    ASSERT_TRUE(again.finishKeyringWrites(5000));
    EXPECT_FALSE(ProxySettings::shared().activeServerProfileId());
    EXPECT_FALSE(QFile::exists(ProxyPaths::ssLocalConfig()));
    EXPECT_EQ(keyring->size(), 0);
}

TEST_F(ManagerModel, ARefusingKeyringKeepsPasswordsForTheSession)
{
    keyring->refuse = true;
    QString uuid;
    {
        ServerProfileManager &m = ServerProfileManager::shared();
        m.profiles = {profile("a.example", "session-secret-7")};
        uuid = m.profiles.first().uuid;
        m.save();
        // Refused, the write stays due for when the keyring answers again.
        EXPECT_FALSE(m.finishKeyringWrites(5000));
        EXPECT_EQ(m.keyringWritesLeft(), 1);
        EXPECT_EQ(keyring->size(), 0);
        EXPECT_FALSE(ProxySettings::shared().serverProfiles()->first().toMap().contains("Password"));
        EXPECT_EQ(m.profiles.first().password, QStringLiteral("session-secret-7"));
        EXPECT_TRUE(noticeTitles().contains(ProxyTexts::text("Server passwords are kept until the client quits.")));
        // The pending list in the settings records whose password never reached the keyring. The
        // next start reads it to explain the missing password, so it holds the uuid and not the
        // password.
        EXPECT_EQ(ProxySettings::shared().serverPasswordsPending(), QStringList{uuid});
        m.save(); // told once
        EXPECT_FALSE(m.finishKeyringWrites(5000));
        EXPECT_EQ(noticeTitles().count(ProxyTexts::text("Server passwords are kept until the client quits.")), 1);
    }
    QFile settingsFile(home() + QStringLiteral("/proxy.conf"));
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    // The raw bytes of the file are searched, so the password would be found under whatever key it
    // had been written.
    EXPECT_FALSE(settingsFile.readAll().contains("session-secret-7"));

    // The next start, still without a keyring: the profile is there and
    // asks for its password, and saving keeps it.
    ServerProfileManager::resetForTesting();
    // Notices from the first session are removed, so the check below sees only what the new start
    // reports.
    notices.clear();
    ServerProfileManager &next = ServerProfileManager::shared();
    ASSERT_EQ(next.profiles.size(), 1);
    EXPECT_EQ(next.profiles.first().serverHost, QStringLiteral("a.example"));
    EXPECT_EQ(next.profiles.first().password, QString());
    EXPECT_EQ(next.passwordProblem(uuid), ProxyTexts::text("Its password could not be saved in the keyring."));
    EXPECT_TRUE(noticeTitles().contains(ProxyTexts::text("Some server profiles need their password again.")));
    // A new profile with an empty password would be dropped on saving. This one is stored again
    // because its password is known to be missing and was not left out by the user, and it stays
    // the active one.
    next.save();
    EXPECT_EQ(ProxySettings::shared().serverProfiles()->size(), 1);
    EXPECT_EQ(*ProxySettings::shared().activeServerProfileId(), uuid);

    // The keyring is back and the user types the password again.
    keyring->refuse = false;
    next.profiles[0].password = QStringLiteral("typed-again");
    next.save();
    ASSERT_TRUE(next.finishKeyringWrites(5000));
    EXPECT_TRUE(keyring->has(uuid));
    EXPECT_FALSE(next.passwordProblem(uuid));
    EXPECT_TRUE(ProxySettings::shared().serverPasswordsPending().isEmpty());
    ServerProfileManager::resetForTesting();
    EXPECT_EQ(ServerProfileManager::shared().profiles.first().password, QStringLiteral("typed-again"));
}

TEST_F(ManagerModel, AProfileWhosePasswordCannotBeReadIsNeverDropped)
{
    enum class Fault { noKeyring, locked, missingItem };
    const struct
    {
        Fault fault;
        const char *reason;
    } rows[] = {
        {Fault::noKeyring, "No keyring is available."},
        {Fault::locked, "The keyring is locked."},
        {Fault::missingItem, "Its password is not in the keyring."},
    };
    const QString importFile = home() + QStringLiteral("/one.json");
    QFile file(importFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"configs":[{"server":"c.example","server_port":8390,"password":"pc","method":"aes-256-gcm","remarks":"C"}]})");
    file.close();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reason);
        // The rows share one keyring and one settings file. Each row therefore starts with a
        // keyring that answers and a fresh manager, and replaces the profiles that the row before
        // it left.
        keyring->refuse = false;
        ServerProfileManager::resetForTesting();
        ServerProfileManager &first = ServerProfileManager::shared();
        first.profiles = {profile("a.example", "pa"), profile("b.example", "pb")};
        const QString a = first.profiles.at(0).uuid;
        const QString b = first.profiles.at(1).uuid;
        first.save();
        ASSERT_TRUE(first.finishKeyringWrites(5000));
        ASSERT_TRUE(keyring->has(a) && keyring->has(b));

        // A missing item is a fault of one password in a keyring that works, so only b's entry is
        // removed. In the other two rows the keyring refuses every call, and the cause decides
        // which reason the user is told.
        if (row.fault == Fault::missingItem) {
            keyring->forget(b);
        } else {
            keyring->refuse = true;
            keyring->cause = row.fault == Fault::locked ? KeychainBackend::Result::Cause::locked
                                                        : KeychainBackend::Result::Cause::noKeyring;
        }
        // The next start, then a save through an import.
        ServerProfileManager::resetForTesting();
        ServerProfileManager &next = ServerProfileManager::shared();
        ASSERT_EQ(next.profiles.size(), 2);
        EXPECT_EQ(next.passwordProblem(b), ProxyTexts::text(row.reason));
        EXPECT_EQ(next.importConfigFile(importFile), 1);
        // A refusing keyring keeps the new password's write due.
        EXPECT_EQ(next.finishKeyringWrites(5000), row.fault == Fault::missingItem);
        EXPECT_EQ(next.profiles.size(), 3);
        EXPECT_EQ(ProxySettings::shared().serverProfiles()->size(), 3);

        // Once the keyring answers again every stored password comes back.
        const bool hadItemB = row.fault != Fault::missingItem;
        keyring->refuse = false;
        // The save ran while b's password was unknown. It must neither delete nor overwrite the
        // entry, or "pb" could not come back once the keyring answers again.
        EXPECT_EQ(keyring->has(b), hadItemB);
        ServerProfileManager::resetForTesting();
        const QList<ServerProfile> back = ServerProfileManager::shared().profiles;
        ASSERT_EQ(back.size(), 3);
        EXPECT_EQ(back.at(0).password, QStringLiteral("pa"));
        EXPECT_EQ(back.at(1).password, hadItemB ? QStringLiteral("pb") : QString());
        EXPECT_EQ(back.at(1).serverHost, QStringLiteral("b.example"));
    }
}

// The system keyring with no session bus at all: every call fails.
TEST_F(ManagerModel, WithoutASessionBusProfilesSurviveARestart)
{
    // The environment belongs to the whole process, so both values are kept and put back at the
    // end for the tests that follow.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home() + "/no-session-bus").toUtf8());
    // D-Bus can also find or start a session bus through the X display, so the variable is removed
    // along with the bus address.
    qunsetenv("DISPLAY");
    Keychain::setBackend(nullptr);
    QString uuid;
    {
        ServerProfileManager &m = ServerProfileManager::shared();
        m.profiles = {profile("a.example", "bus-secret")};
        uuid = m.profiles.first().uuid;
        m.save();
    }
    ServerProfileManager::resetForTesting();
    ServerProfileManager &next = ServerProfileManager::shared();
    ASSERT_EQ(next.profiles.size(), 1);
    EXPECT_EQ(next.profiles.first().uuid, uuid);
    EXPECT_EQ(next.passwordProblem(uuid), ProxyTexts::text("Its password could not be saved in the keyring."));
    next.save();
    EXPECT_EQ(ProxySettings::shared().serverProfiles()->size(), 1);
    QFile settingsFile(home() + QStringLiteral("/proxy.conf"));
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains("bus-secret"));
    // A profile whose password once reached a keyring finds none to read it from.
    ServerProfileManager::resetForTesting();
    // Emptying the pending list changes the reason that is given. With the uuid in it the password
    // counts as never saved; without it the manager tries to read the password and reports that
    // there is no keyring.
    ProxySettings::shared().setServerPasswordsPending({});
    EXPECT_EQ(ServerProfileManager::shared().passwordProblem(uuid), ProxyTexts::text("No keyring is available."));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    // If the variable was not set before, it stays unset, because putting back an empty value
    // would create it.
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}

TEST_F(ManagerModel, ImportAndExportOfTheProfileFile)
{
    ServerProfileManager &m = ServerProfileManager::shared();
    const QString path = home() + QStringLiteral("/in.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The third server is refused for its port, since an import does not wrap 99999 as apply()
    // would. The second names a protocol without an obfs, and because the two count as a pair it
    // is read with the protocol "origin".
    file.write(R"({"configs":[
        {"server":"a.example","server_port":8388,"password":"p1","method":"AES-256-CFB","remarks":"A"},
        {"server":"b.example","server_port":8389,"password":"p2","method":"rc4-md5","remarks":"B","protocol":"auth_sha1"},
        {"server":"c.example","server_port":99999,"password":"p3","method":"m","remarks":"C"},
        {"server":"d.example","server_port":1,"password":"p4","method":"m","remarks":"D","obfs":"http_simple","protocol":"origin"}]})");
    file.close();
    int changed = 0;
    const QObject context;
    NotificationCenter::defaultCenter().addObserver(NOTIFY_SERVER_PROFILES_CHANGED, const_cast<QObject *>(&context),
                                                    [&](const Notification &) { ++changed; });
    EXPECT_EQ(m.importConfigFile(path), 3);
    // The three new profiles cause one notification and not three, so observers refresh once for
    // an import.
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(m.profiles.size(), 3);
    EXPECT_EQ(m.profiles.at(0).method, QStringLiteral("aes-256-cfb"));
    EXPECT_EQ(m.profiles.at(1).ssrProtocol, QStringLiteral("origin"));
    EXPECT_EQ(m.profiles.at(2).ssrObfs, QStringLiteral("http_simple"));
    // The result -1 stands for an import that did not take place, which differs from a count of
    // profiles taken.
    EXPECT_EQ(m.importConfigFile(home() + QStringLiteral("/in.JSON")), -1);

    // As in the local proxy's configuration, an empty obfs leaves out the protocol as well, while
    // the second profile still exports its own.
    m.profiles[0].ssrObfs.clear();
    const QJsonArray configs = QJsonDocument::fromJson(m.exportJson()).object().value("configs").toArray();
    ASSERT_EQ(configs.size(), 3);
    EXPECT_FALSE(configs.at(0).toObject().contains("obfs"));
    EXPECT_FALSE(configs.at(0).toObject().contains("protocol"));
    EXPECT_EQ(configs.at(1).toObject().value("protocol").toString(), QStringLiteral("origin"));
    // The remark "B" is one byte, so its Base64 text is "Qg==". Here the padding stays, unlike in
    // the share links.
    EXPECT_EQ(configs.at(1).toObject().value("remarks_base64").toString(), QStringLiteral("Qg=="));
    EXPECT_TRUE(QJsonDocument::fromJson(m.exportJson()).object().contains("localPort"));
}

TEST_F(ManagerModel, ImportedNamesTakeTheStoredLowerCaseFormAtOnce)
{
    const QString path = home() + QStringLiteral("/upper.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"configs":[
        {"server":"a.example","server_port":8388,"password":"p1","method":"AES-256-GCM","remarks":"A","obfs":"PLAIN","protocol":"Origin"},
        {"server":"b.example","server_port":8389,"password":"p2","method":"Chacha20-IETF","remarks":"B","obfs":"HTTP_Simple","protocol":"AUTH_SHA1_V4"}]})");
    file.close();
    ASSERT_EQ(ServerProfileManager::shared().importConfigFile(path), 2);
    auto names = [](const ServerProfile &p) { return QStringList{p.method, p.ssrProtocol, p.ssrObfs}; };
    const QList<QStringList> expected{{"aes-256-gcm", "origin", "plain"}, {"chacha20-ietf", "auth_sha1_v4", "http_simple"}};
    // The first run looks at the profiles straight after the import and the second after they were
    // loaded again. Both must show the same names, so the lower case is not something that only
    // saving and loading brings about.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "as imported" : "after a restart");
        // The list is fetched anew in each run, because the reset at the end of the body ends the
        // life of the manager it belongs to.
        const QList<ServerProfile> &profiles = ServerProfileManager::shared().profiles;
        ASSERT_EQ(profiles.size(), 2);
        EXPECT_EQ(names(profiles.at(0)), expected.at(0));
        EXPECT_EQ(names(profiles.at(1)), expected.at(1));
        EXPECT_TRUE(profiles.at(0).isRunnableByLocalProxy());
        ServerProfileManager::resetForTesting();
    }
}

TEST_F(ManagerModel, AgentFileDigestsTellChanges)
{
    EXPECT_EQ(FileSHA1Hex(home() + QStringLiteral("/missing")), QString());
    const QVariantMap config{{"server", "h"}};
    // The result tells whether the file changed: true for the first write, false when the same
    // configuration is written again. A caller can use it to restart the local proxy only when
    // needed.
    EXPECT_TRUE(WriteSSLocalConfig(config));
    EXPECT_FALSE(WriteSSLocalConfig(config));
    EXPECT_EQ(FileSHA1Hex(ProxyPaths::ssLocalConfig()).size(), 40);
}

class FeedModel : public ProxyFixture
{
};

QString ssrLink(const QString &host, quint16 port, const QString &password, const QString &method = "aes-256-cfb")
{
    ServerProfile p = profile(host, password, port);
    p.method = method;
    p.ssrObfs = QStringLiteral("plain-x"); // forces the ssr:// form
    p.ssrObfs = QStringLiteral("tls1.2_ticket_auth");
    return p.shareText();
}

TEST_F(FeedModel, MergeAddsNewReplacesChangedAndKeepsTheRest)
{
    QList<ServerProfile> profiles;
    ServerProfile kept = profile("kept.example", "k", 1);
    ServerProfile changed = *ServerProfile::fromDictionary(*ParseProxyURL(ssrLink("ch.example", 2, "old")));
    profiles << kept << changed;

    // The first link has the address of a listed server and another password, so it replaces that
    // entry. The third differs from the second only in the method, which does not count as a
    // change, so new.example is added once. The last link cannot be read and is passed over.
    const QStringList links{ssrLink("ch.example", 2, "new"), ssrLink("new.example", 3, "n"),
                            ssrLink("new.example", 3, "n", "rc4-md5"), QStringLiteral("ssr://***")};
    const FeedMerge merge = mergeFeedLinks(profiles, links);
    ASSERT_EQ(merge.result.size(), 3);
    EXPECT_EQ(merge.result.at(0).serverHost, QStringLiteral("kept.example"));
    EXPECT_EQ(merge.result.at(1).password, QStringLiteral("new"));
    EXPECT_NE(merge.result.at(1).uuid, changed.uuid);
    EXPECT_EQ(merge.result.at(2).serverHost, QStringLiteral("new.example"));
    EXPECT_EQ(merge.added.size(), 1);
    EXPECT_EQ(merge.replaced.size(), 1);
    // Merging the same links into the result must change nothing, or every update of an unchanged
    // feed would report new servers.
    EXPECT_FALSE(mergeFeedLinks(merge.result, links).changes());

    const QString feed = ssrLink("a", 1, "x") + "\n" + ssrLink("b", 2, "y") + "\nMAX=2\n";
    EXPECT_EQ(feedLinks(feed).size(), 2);
    EXPECT_EQ(feedMaxCount(feed), 2);
    EXPECT_EQ(feedMaxCount(QStringLiteral("no marker")), -1);
}

TEST_F(FeedModel, EachServerIsAddedOrReplacedOnceInItsLastForm)
{
    const ServerProfile kept = *ServerProfile::fromDictionary(*ParseProxyURL(ssrLink("kept.example", 1, "k")));
    const ServerProfile old = *ServerProfile::fromDictionary(*ParseProxyURL(ssrLink("old.example", 2, "o0")));
    // A new server, then changed twice; a server of the list changed twice.
    const QStringList links{ssrLink("new.example", 3, "n1"), ssrLink("old.example", 2, "o1"),
                            ssrLink("new.example", 3, "n2"), ssrLink("new.example", 3, "n3"),
                            ssrLink("old.example", 2, "o2")};
    const FeedMerge merge = mergeFeedLinks({kept, old}, links);
    ASSERT_EQ(merge.result.size(), 3);
    ASSERT_EQ(merge.added.size(), 1);
    EXPECT_EQ(merge.added.first().serverHost, QStringLiteral("new.example"));
    EXPECT_EQ(merge.added.first().password, QStringLiteral("n3"));
    EXPECT_EQ(merge.added.first().uuid, merge.result.at(2).uuid);
    ASSERT_EQ(merge.replaced.size(), 1);
    EXPECT_EQ(merge.replaced.first().password, QStringLiteral("o2"));
    EXPECT_EQ(merge.replaced.first().uuid, merge.result.at(1).uuid);
    // linksTaken counts each link that had an effect, here all five, and not the two servers that
    // came out of them.
    EXPECT_EQ(merge.linksTaken, 5);
}

// Feeds near the size limit built so that a split walking back over the
// text before each link it takes would run for hours: fetched, counted,
// split and merged on the update pass like any other feed.
TEST_F(FeedModel, CraftedFeedsAreSplitAndMergedInOnePass)
{
    auto ssrProfile = [](const QString &host) {
        ServerProfile p = profile(host, "pw", 443);
        p.ssrObfs = QStringLiteral("http_simple");
        return p;
    };
    const QString link = ssrProfile("crafted.example").shareText();
    // Each link taken joins the "ssr:/" before it to the next body, n deep.
    constexpr int deep = 3000;
    QString nested, bodies;
    for (int i = 0; i < deep; ++i) {
        nested += QStringLiteral("ssr:/");
        bodies += QLatin1Char('/') + ssrProfile(QStringLiteral("n%1.example").arg(i)).shareText().mid(6);
    }
    const QHash<QString, QString> feeds{
        {"/letters", QString(1'400'000, QLatin1Char('s')) + link},
        {"/marker", QString(1'400'000, QLatin1Char('M')) + "MAX=1\n" + link},
        {"/nested", nested + bodies},
    };
    Origin server("127.0.0.1", [&](const httplib::Request &req, httplib::Response &res) {
        const QString body = EncodeURLSafeBase64(feeds.value(QString::fromStdString(req.path)));
        res.set_content(body.toStdString(), "text/plain");
    });
    // The asker answers yes at once, so the merge does not wait for a user. It is shared by the
    // whole process and is therefore cleared at the end of the test.
    ImportConfirmation::setAsker([](const ImportConfirmation::Request &, ImportConfirmation::Answer answer) { answer(true); });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    // Base64 makes the feed about a third longer, so 1,400,000 letters become almost 1,870,000.
    // The check makes sure that this is still below the limit, since otherwise the size would be
    // refused and the split never tried.
    ASSERT_LT(EncodeURLSafeBase64(feeds.value("/letters")).size(), Subscribe::kFeedLimit);

    // The subscription starts with a count of 0, and the wait ends when the marker in the feed has
    // replaced it.
    const auto marker = Subscribe::create(base + "/marker", "G", QString(), 0);
    EXPECT_TRUE(testenv::waitUntil([&] { return marker->maxCount != 0; }, 60000));
    EXPECT_EQ(marker->maxCount, 1);

    SubscribeManager::shared().subscribes << Subscribe::create(base + "/letters", "G", QString(), -1)
                                          << Subscribe::create(base + "/nested", "G", QString(), -1);
    SubscribeManager::shared().updateAll();
    const QList<ServerProfile> &profiles = ServerProfileManager::shared().profiles;
    // The nested feed gives 3000 servers and the other one gives one more, so 3001 are awaited.
    // The list is held by reference, so each look sees the profiles merged so far.
    EXPECT_TRUE(testenv::waitUntil([&] { return profiles.size() == deep + 1; }, 120000)) << profiles.size();
    const auto crafted = std::find_if(profiles.cbegin(), profiles.cend(),
                                      [](const ServerProfile &p) { return p.serverHost == "crafted.example"; });
    EXPECT_NE(crafted, profiles.cend());
    // The last body joins the very first "ssr:/", after all other links are gone. Finding its host
    // shows that the split went down to the full depth.
    EXPECT_TRUE(std::any_of(profiles.cbegin(), profiles.cend(),
                            [&](const ServerProfile &p) { return p.serverHost == QStringLiteral("n%1.example").arg(deep - 1); }));
    ImportConfirmation::setAsker({});
}

// The merge step by step: for each link, the whole list is walked for an
// equal profile and then for the first one at the same address.
QList<ServerProfile> mergeByWalking(QList<ServerProfile> list, const QStringList &links)
{
    for (const QString &link : links) {
        const auto dictionary = ParseProxyURL(link);
        const auto p = dictionary ? ServerProfile::fromDictionary(*dictionary) : std::nullopt;
        if (!p)
            continue;
        // Method and group are not compared. A link that differs from a listed profile only in
        // these counts as equal and leaves the list as it is.
        const bool equal = std::any_of(list.cbegin(), list.cend(), [&](const ServerProfile &q) {
            return q.serverHost == p->serverHost && q.password == p->password && q.serverPort == p->serverPort &&
                   q.ssrProtocol == p->ssrProtocol && q.ssrObfs == p->ssrObfs && q.ssrObfsParam == p->ssrObfsParam &&
                   q.ssrProtocolParam == p->ssrProtocolParam && q.remark == p->remark;
        });
        if (equal)
            continue;
        // The list may already hold two profiles with the same host and port. Only the first is
        // replaced: passwords p and p with a link for q give q and p.
        const auto at = std::find_if(list.begin(), list.end(), [&](const ServerProfile &q) {
            return q.serverHost == p->serverHost && q.serverPort == p->serverPort;
        });
        if (at != list.end())
            *at = *p;
        else
            list << *p;
    }
    return list;
}

TEST_F(FeedModel, MergeGivesWhatWalkingTheListForEachLinkGives)
{
    std::mt19937 random(1217);
    // Three hosts, two ports, two passwords and two methods make 24 different links on six
    // addresses. With so few, equal links, replacements and repeated addresses turn up often in
    // short lists.
    const QStringList hosts{"h1.example", "h2.example", "h3.example"};
    auto pick = [&](const QStringList &from) { return from.at(int(random() % from.size())); };
    auto link = [&] {
        return ssrLink(pick(hosts), quint16(1 + random() % 2), pick({"p", "q"}), pick({"aes-256-cfb", "rc4-md5"}));
    };
    // The ids are left out, because both merges read the links separately and create profiles with
    // different ids. The method is included, since it shows whether a link that differs only there
    // was wrongly taken.
    auto summary = [](const QList<ServerProfile> &list) {
        QStringList lines;
        for (const ServerProfile &p : list)
            lines << QStringLiteral("%1:%2 %3 %4").arg(p.serverHost).arg(p.serverPort).arg(p.password, p.method);
        return lines;
    };
    for (int n = 0; n < 300; ++n) {
        QList<ServerProfile> profiles;
        for (int i = int(random() % 6); i > 0; --i)
            profiles << *ServerProfile::fromDictionary(*ParseProxyURL(link()));
        QStringList links;
        for (int i = int(random() % 10); i > 0; --i)
            links << link();
        SCOPED_TRACE((summary(profiles).join(", ") + " <- " + QString::number(links.size())).toStdString());
        const FeedMerge merge = mergeFeedLinks(profiles, links);
        ASSERT_EQ(summary(merge.result), summary(mergeByWalking(profiles, links)));
        // A replacement keeps its place in the list, so the list may grow only by the servers
        // reported as added.
        EXPECT_EQ(merge.result.size(), profiles.size() + merge.added.size());
    }
}

} // namespace
