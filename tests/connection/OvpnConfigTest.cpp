/*
 * Builds OpenVPN client configurations from fixed line data and checks the text, the credentials
 * and the refusals that come back. Most tests start from input(), change one field and call
 * OvpnConfigBuilder::build; others call a single step such as routeLines or staticKeyBlock.
 * Several then pass the result to zkhelper::OvpnConfigPolicy, because builder and helper must
 * agree: what one produces the other has to take. The route and entrance tests at the end give the
 * builder a list of machine networks as well, which input() leaves unset.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "ConnectionTestSupport.h"
#include "AddressText.h"
#include "OvpnConfigBuilder.h"
#include "OvpnConfigPolicy.h"

using namespace conntest;

namespace {

// Two networks in route file form. The white list golden file and the expected routeNetworks list
// both depend on these values and on their order.
const QString kRoutes = QStringLiteral("10.0.0.0 mask 255.0.0.0\n172.16.0.0 mask 255.240.0.0\n");

// The common starting point: a usable line, test certificates and a static key. machineNetworks
// stays at its default, so tests about this machine's own networks must set it themselves.
OvpnConfigBuilder::Input input(bool black, const QString &routes = kRoutes)
{
    OvpnConfigBuilder::Input in;
    in.way = line();
    in.black = black;
    in.routeFileText = routes;
    in.certificateAuthority = testCa();
    in.staticKey = testStaticKey();
    // The same path is given to checkConfig in the tests below; change both together, since the
    // helper is told which credentials file to expect.
    in.authPath = QStringLiteral("/run/velto/a.dat");
    return in;
}

// Reads an expected configuration from the source tree. A file that cannot be opened is reported
// by name and yields empty text, so the comparison in the caller fails as well instead of ending
// here.
QString golden(const char *name)
{
    QFile f(QStringLiteral(VELTO_SOURCE_DIR "/tests/connection/golden/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST(OvpnConfig, WhiteListLineMatchesItsGoldenFile)
{
    const auto r = OvpnConfigBuilder::build(input(false));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.config, golden("whitelist.ovpn"));
    EXPECT_EQ(r.routeNetworks, (QStringList{QStringLiteral("10.0.0.0"), QStringLiteral("172.16.0.0")}));
    // The credentials come back beside the configuration, not within it: user name, line feed,
    // password, line feed.
    EXPECT_EQ(r.credentials, QByteArray("line-user\nline-pass\n"));
}

TEST(OvpnConfig, BlackListLineMatchesItsGoldenFile)
{
    // The list kind comes from the black flag of the input. The [black] marker is one more line of
    // the route file and gives no route of its own.
    const auto r = OvpnConfigBuilder::build(input(true, QStringLiteral("[black]\n") + kRoutes));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.config, golden("blacklist.ovpn"));
}

TEST(OvpnConfig, TheHelperAcceptsWhatIsBuilt)
{
    for (bool black : {false, true}) {
        const auto r = OvpnConfigBuilder::build(input(black));
        ASSERT_TRUE(r.ok);
        const auto verdict = zkhelper::OvpnConfigPolicy::checkConfig(r.config.toStdString(), "/run/velto/a.dat");
        EXPECT_TRUE(verdict.allowed) << verdict.reason;
        // The verdict carries a text of its own. It must equal the configuration byte for byte, so
        // a helper that changed or dropped a line would show up here even while it allows the
        // rest.
        EXPECT_EQ(verdict.text, r.config.toStdString());
        EXPECT_TRUE(zkhelper::OvpnConfigPolicy::checkCredentials(r.credentials.toStdString()).allowed);
    }
}

// A route file longer than a configuration may hold: its first routes
// fill the configuration to the helper's bound, the rest are skipped with
// a line each, and the helper takes what is built.
TEST(OvpnConfig, ARouteFileBeyondTheBoundFillsItAndTheHelperAcceptsIt)
{
    QString file;
    const int count = routerules::RouteRules::kMaxRouteLines + 2;
    for (int i = 0; i < count; ++i)
        file += QStringLiteral("10.%1.%2.0 mask 255.255.255.0\n").arg(100 + i / 256).arg(i % 256);
    for (bool black : {false, true}) {
        SCOPED_TRACE(black ? "black list" : "white list");
        const auto r = OvpnConfigBuilder::build(input(black, file));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // The configuration opens with a route line, which has no line feed before it. The search
        // for a line feed followed by route misses that one, hence the + 1.
        EXPECT_EQ(r.config.count(QStringLiteral("\nroute ")) + 1, routerules::RouteRules::kMaxRouteLines);
        // The bound counts the builder's own route lines too. A white list spends one on the
        // entrance, a black list two, on the default route and the entrance. With two routes over
        // the bound in the file, that leaves 3 skipped for white and 4 for black.
        const int kept = routerules::RouteRules::kMaxRouteLines - (black ? 2 : 1);
        ASSERT_EQ(r.skippedRoutes.size(), count - kept);
        // Line numbers in the messages start at 1 and each file line here is one route, so the
        // first skipped line is the one after the last kept.
        EXPECT_EQ(r.skippedRoutes.front(), QStringLiteral("route file line %1 skipped: more than %2 route lines")
                                               .arg(kept + 1)
                                               .arg(routerules::RouteRules::kMaxRouteLines));
        EXPECT_TRUE(zkhelper::OvpnConfigPolicy::checkConfig(r.config.toStdString(), "/run/velto/a.dat").allowed);
    }
}

// Calls routeLines alone, so the expected text holds only the file's routes, without the entrance
// line that build puts in front. An empty expected text means the file is accepted but gives no
// route, which differs from a refusal.
TEST(OvpnConfig, RouteFileForms)
{
    const struct
    {
        const char *name;
        const char *file;
        const char *expected;
    } cases[] = {
        {"LF", "10.0.0.0 mask 255.0.0.0\n172.16.0.0 mask 255.240.0.0\n",
         "route 10.0.0.0 255.0.0.0 vpn_gateway\nroute 172.16.0.0 255.240.0.0 vpn_gateway\n"},
        {"CR LF", "10.0.0.0 mask 255.0.0.0\r\n172.16.0.0 mask 255.240.0.0\r\n",
         "route 10.0.0.0 255.0.0.0 vpn_gateway\nroute 172.16.0.0 255.240.0.0 vpn_gateway\n"},
        {"no final line break", "10.0.0.0 mask 255.0.0.0", "route 10.0.0.0 255.0.0.0 vpn_gateway\n"},
        {"marker and text lines skipped", "[black]\n# comment\n10.0.0.0 mask 255.0.0.0\n",
         "route 10.0.0.0 255.0.0.0 vpn_gateway\n"},
        {"mask twice skipped", "10.0.0.0 mask 255.0.0.0 mask x\n", ""},
        {"blanks around the parts", "  10.0.0.0 mask 255.0.0.0\t\n", "route 10.0.0.0 255.0.0.0 vpn_gateway\n"},
        {"host route", "192.0.2.7 mask 255.255.255.255\n", "route 192.0.2.7 255.255.255.255 vpn_gateway\n"},
        {"default", "0.0.0.0 mask 0.0.0.0\n", "route 0.0.0.0 0.0.0.0 vpn_gateway\n"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        QStringList networks;
        QString error;
        const auto text = OvpnConfigBuilder::routeLines(QString::fromUtf8(c.file), false, &networks, &error);
        // Must be an ASSERT: the next line dereferences the optional, which has no value when the
        // file was refused.
        ASSERT_TRUE(text.has_value()) << c.name << ": " << error.toStdString();
        EXPECT_EQ(*text, QString::fromUtf8(c.expected)) << c.name;
    }
}

// These lines hold the word mask once, so they count as routes and must be well formed, unlike the
// marker and text lines above, which are passed over. One bad line gives no value at all and an
// error text. The cases cover a mask with a gap, a prefix in the address, a missing octet, words
// after the mask, and words where an address or mask belongs, which must not reach the
// configuration.
TEST(OvpnConfig, BadRouteLinesRefuseTheWholeFile)
{
    for (const char *file : {"10.0.0.0 mask 255.0.255.0", "10.0.0.0/8 mask 255.0.0.0", "10.0.0 mask 255.0.0.0",
                             "10.0.0.0 mask 255.0.0.0 vpn_gateway", "10.0.0.0\tx mask 255.0.0.0",
                             "up mask 255.255.255.255", "10.0.0.0 mask /bin/sh"}) {
        QString error;
        // The networks list is optional; null is passed where the caller does not want it.
        EXPECT_FALSE(OvpnConfigBuilder::routeLines(QString::fromUtf8(file), false, nullptr, &error).has_value()) << file;
        EXPECT_FALSE(error.isEmpty());
    }
}

// The entrance goes over net_gateway, the gateway from before the tunnel, so that the tunnel's own
// packets do not get routed into the tunnel. A black list sends everything to the VPN first and
// therefore has the default route ahead of that line.
TEST(OvpnConfig, WithoutARouteFileTheEntranceLineIsFollowedByClient)
{
    const auto white = OvpnConfigBuilder::build(input(false, QString()));
    ASSERT_TRUE(white.ok);
    EXPECT_TRUE(white.config.startsWith(QStringLiteral("route 198.51.100.10 255.255.255.255 net_gateway\nclient\n")));
    const auto black = OvpnConfigBuilder::build(input(true, QString()));
    EXPECT_TRUE(black.config.startsWith(QStringLiteral(
        "route 0.0.0.0 0.0.0.0 vpn_gateway\nroute 198.51.100.10 255.255.255.255 net_gateway\nclient\n")));
}

TEST(OvpnConfig, CredentialsText)
{
    WayModel w;
    w.username = QStringLiteral("a");
    w.password = QStringLiteral("b");
    EXPECT_EQ(OvpnConfigBuilder::authText(w), QByteArray("a\nb\n"));
}

// The text meant for logs loses the key block and its digits, but keeps the remote line and
// key-direction, which are no secret and help when reading a log.
TEST(OvpnConfig, TheLoggedFormHasNoStaticKey)
{
    const auto r = OvpnConfigBuilder::build(input(false));
    const QString logged = OvpnConfigBuilder::withoutStaticKey(r.config);
    EXPECT_FALSE(logged.contains(QStringLiteral("Static key")));
    EXPECT_FALSE(logged.contains(QStringLiteral("0f0f0f0f")));
    EXPECT_TRUE(logged.contains(QStringLiteral("remote 198.51.100.10 1194")));
    EXPECT_TRUE(logged.contains(QStringLiteral("key-direction 1")));
}

TEST(OvpnConfig, DeploymentMaterialMustHaveItsForm)
{
    EXPECT_FALSE(OvpnConfigBuilder::certificateAuthorityBlock(QString()).has_value());
    // A closing tag inside the material would end the inline block early, and OpenVPN would read
    // the up line after it as a directive that runs a program. Text after the certificate
    // therefore refuses the whole block.
    EXPECT_FALSE(OvpnConfigBuilder::certificateAuthorityBlock(testCa() + QStringLiteral("</ca>\nup /bin/sh\n")).has_value());
    EXPECT_FALSE(OvpnConfigBuilder::certificateAuthorityBlock(QStringLiteral("-----BEGIN CERTIFICATE-----\nabc\n")).has_value());
    // Windows line ends are accepted in the certificate, so a file saved that way still works.
    EXPECT_TRUE(OvpnConfigBuilder::certificateAuthorityBlock(QString(testCa()).replace(QStringLiteral("\n"), QStringLiteral("\r\n"))).has_value());

    EXPECT_FALSE(OvpnConfigBuilder::staticKeyBlock(QString()).has_value());
    QString shortKey = testStaticKey();
    // 33 characters are one key line: 32 hex digits and its line feed. The key keeps its frame but
    // is too short.
    shortKey.remove(shortKey.indexOf(QStringLiteral("0f0f")), 33);
    EXPECT_FALSE(OvpnConfigBuilder::staticKeyBlock(shortKey).has_value());
    // Upper case digits are refused although they are valid hex; only the lower case form passes.
    QString upper = testStaticKey();
    upper.replace(QStringLiteral("0a0a"), QStringLiteral("0A0A"));
    EXPECT_FALSE(OvpnConfigBuilder::staticKeyBlock(upper).has_value());
    EXPECT_TRUE(OvpnConfigBuilder::staticKeyBlock(testStaticKey()).has_value());
}

TEST(OvpnConfig, OversizedTextsAreRefused)
{
    auto in = input(false, QString());
    // An overlong password fails the build outright, while too many routes are merely cut off, as
    // the second half shows.
    in.way.password = QString(5000, QLatin1Char('p'));
    EXPECT_FALSE(OvpnConfigBuilder::build(in).ok);
    // A route file of any length fills the configuration only up to the
    // helper's bound on route lines, so it stays within the size the helper takes.
    QString routes;
    for (int i = 0; i < 9000; ++i)
        routes += QStringLiteral("10.%1.%2.0 mask 255.255.255.0\n").arg(i / 256).arg(i % 256);
    const auto built = OvpnConfigBuilder::build(input(false, routes));
    ASSERT_TRUE(built.ok) << built.error.toStdString();
    // Measured in UTF-8 bytes, because the helper's limit is in bytes and QString counts UTF-16
    // units.
    EXPECT_LE(built.config.toUtf8().size(), qsizetype(zkhelper::OvpnConfigPolicy::kMaxConfigBytes));
}

// --- the helper's route rules, applied before anything is sent ------------

namespace {

// Makes a network from a dotted address and a prefix length. The parse result is dereferenced
// unchecked, so pass valid literals only.
routerules::Ipv4Net net(const char *address, int prefix)
{
    return {*AddressText::parseIPv4(QString::fromLatin1(address)), prefix};
}

} // namespace

TEST(OvpnConfig, RoutesTheHelperWouldRefuseAreSkippedAndTheRestApplies)
{
    const QString file = QStringLiteral("10.0.0.0 mask 255.0.0.0\n"
                                        "127.0.0.0 mask 255.0.0.0\n"
                                        "169.254.10.0 mask 255.255.255.0\n"
                                        "172.16.0.0 mask 255.240.0.0\n"
                                        "224.0.0.0 mask 240.0.0.0\n"
                                        "240.1.0.0 mask 255.255.0.0\n"
                                        "0.1.2.3 mask 255.255.255.255\n"
                                        "192.0.2.128 mask 255.255.255.128\n"
                                        "192.0.0.0 mask 255.255.0.0\n"
                                        "198.51.100.0 mask 255.255.255.0\n");
    const std::vector<routerules::Ipv4Net> machine{net("192.0.2.0", 24)};
    QStringList networks;
    QStringList skipped;
    QString error;
    const auto text = OvpnConfigBuilder::routeLines(file, false, &networks, &error, machine, &skipped);
    ASSERT_TRUE(text.has_value()) << error.toStdString();
    // 192.0.0.0/16 holds the machine's network but is not inside it: kept.
    EXPECT_EQ(*text, QStringLiteral("route 10.0.0.0 255.0.0.0 vpn_gateway\n"
                                    "route 172.16.0.0 255.240.0.0 vpn_gateway\n"
                                    "route 192.0.0.0 255.255.0.0 vpn_gateway\n"
                                    "route 198.51.100.0 255.255.255.0 vpn_gateway\n"));
    EXPECT_EQ(networks, (QStringList{QStringLiteral("10.0.0.0"), QStringLiteral("172.16.0.0"),
                                     QStringLiteral("192.0.0.0"), QStringLiteral("198.51.100.0")}));
    EXPECT_EQ(skipped, (QStringList{
                           QStringLiteral("route file line 2 skipped: 127.0.0.0/8 lies in a reserved range"),
                           QStringLiteral("route file line 3 skipped: 169.254.10.0/24 lies in a reserved range"),
                           QStringLiteral("route file line 5 skipped: 224.0.0.0/4 lies in a reserved range"),
                           QStringLiteral("route file line 6 skipped: 240.1.0.0/16 lies in a reserved range"),
                           QStringLiteral("route file line 7 skipped: 0.1.2.3/32 lies in a reserved range"),
                           QStringLiteral("route file line 8 skipped: 192.0.2.128/25 lies in a network of this machine"),
                       }));

    // The whole configuration: the same lines, and the helper takes it.
    auto in = input(true, QStringLiteral("[black]\n") + file);
    // The builder and the helper's check below get the same list; with different lists they could
    // disagree about the same route.
    in.machineNetworks = machine;
    const auto r = OvpnConfigBuilder::build(in);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.skippedRoutes.size(), 6);
    EXPECT_TRUE(r.skippedRoutes.front().startsWith(QStringLiteral("route file line 3 skipped: 127.0.0.0/8")));
    EXPECT_TRUE(r.config.contains(QStringLiteral("route 0.0.0.0 0.0.0.0 vpn_gateway\n")));
    EXPECT_FALSE(r.config.contains(QStringLiteral("127.0.0.0")));
    const auto verdict = zkhelper::OvpnConfigPolicy::checkConfig(r.config.toStdString(), "/run/velto/a.dat", machine);
    EXPECT_TRUE(verdict.allowed) << verdict.reason;
}

TEST(OvpnConfig, AnEntranceTheHelperWouldRefuseFailsTheBuild)
{
    // A LAN and a single address, so that both a wide and a /32 match are tried.
    const std::vector<routerules::Ipv4Net> machine{net("192.0.2.0", 24), net("10.8.0.1", 32)};
    const struct
    {
        const char *ip;
        OvpnConfigBuilder::Fault fault;
    } cases[] = {
        {"169.254.1.1", OvpnConfigBuilder::Fault::unusableEntrance},
        {"240.0.0.1", OvpnConfigBuilder::Fault::unusableEntrance},
        {"255.255.255.255", OvpnConfigBuilder::Fault::unusableEntrance},
        {"0.0.0.0", OvpnConfigBuilder::Fault::unusableEntrance},
        {"0.1.2.3", OvpnConfigBuilder::Fault::unusableEntrance},
        {"127.0.0.1", OvpnConfigBuilder::Fault::unusableEntrance},
        {"224.0.0.1", OvpnConfigBuilder::Fault::unusableEntrance},
        {"192.0.2.9", OvpnConfigBuilder::Fault::unusableEntrance}, // on the machine's LAN
        {"10.8.0.1", OvpnConfigBuilder::Fault::unusableEntrance},  // far end of a point-to-point link
        {"vpn.example.com", OvpnConfigBuilder::Fault::lineData},
        {"", OvpnConfigBuilder::Fault::lineData},
        {"198.51.100.10", OvpnConfigBuilder::Fault::none},
        {"169.253.255.255", OvpnConfigBuilder::Fault::none},
        {"192.0.3.1", OvpnConfigBuilder::Fault::none},
        {"10.8.0.2", OvpnConfigBuilder::Fault::none},
    };
    for (const auto &c : cases) {
        auto in = input(false);
        in.way.ip = QString::fromLatin1(c.ip);
        in.machineNetworks = machine;
        const auto r = OvpnConfigBuilder::build(in);
        EXPECT_EQ(r.ok, c.fault == OvpnConfigBuilder::Fault::none) << c.ip << ": " << r.error.toStdString();
        EXPECT_EQ(r.fault, c.fault) << c.ip;
        // Only this fault promises the address in its message, so the lineData rows, one of them
        // empty, are not checked for it.
        if (c.fault == OvpnConfigBuilder::Fault::unusableEntrance)
            EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.ip))) << r.error.toStdString();
    }
}
