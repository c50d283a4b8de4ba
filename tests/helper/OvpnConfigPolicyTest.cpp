/*
 * Pins down which OpenVPN configurations and credentials OvpnConfigPolicy lets through, and what
 * text it hands back. Most tests take the configuration from clientConfig(), add or swap a line,
 * and read the verdict's allowed, reason and text. The tables of suites, curves and groups feed
 * both the policy tests and a test that runs Debian's openvpn on the same names, so a name the
 * program does not know shows up as a failure. That test skips itself where openvpn or openssl is
 * not installed.
 */
#include "OvpnConfigPolicy.h"
#include "RouteRules.h"

#include "HelperTestSupport.h"
#include "ProcessRunner.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zkhelper;

namespace {

// Differs from the path inside clientConfig(), so a credentials path that was left unreplaced
// shows in the comparison.
const std::string kAuth = "/run/velto/a.dat";

// The configuration as the client builds it for a black-list line.
std::string clientConfig(const std::string &routeLines = "route 10.0.0.0 255.0.0.0 net_gateway\n")
{
    // These two route lines come first and count toward the route limit, which the limit test
    // below relies on. The inserted routeLines must end in a newline, or "client" would run into
    // the last route.
    return "route 0.0.0.0 0.0.0.0 vpn_gateway\n"
           "route 198.51.100.10 255.255.255.255 net_gateway\n"
        + routeLines
        + "client\nnobind\ndev tun\nremote-cert-tls server\nproto udp\nremote 198.51.100.10 1194\n"
          "auth-user-pass /Users/Shared/ZK/a.dat\n"
          "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQ+abc/def=\n-----END CERTIFICATE-----\n</ca>\n"
          "key-direction 1\n"
          "<tls-auth>\n#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----\n"
          "0123456789abcdef0123456789abcdef\n-----END OpenVPN Static key V1-----\n</tls-auth>\n";
}

TEST(OvpnConfigPolicy, AcceptsTheClientsConfigurationAndForcesTheCredentialsFile)
{
    const auto v = OvpnConfigPolicy::checkConfig(clientConfig(), kAuth);
    ASSERT_TRUE(v.allowed) << v.reason;
    std::string expected = clientConfig();
    // The expected text differs from the input in this one directive, so the comparison also
    // proves that its place and the rest of the configuration stay byte for byte.
    expected.replace(expected.find("auth-user-pass /Users/Shared/ZK/a.dat"),
                     std::string("auth-user-pass /Users/Shared/ZK/a.dat").size(), "auth-user-pass " + kAuth);
    EXPECT_EQ(v.text, expected);
    // What the helper wrote passes again unchanged (ovStart checks it so).
    EXPECT_EQ(OvpnConfigPolicy::checkConfig(v.text, kAuth).text, v.text);
}

TEST(OvpnConfigPolicy, AppendsTheCredentialsFileWhenMissing)
{
    // Both inputs must give the same text: where the last newline is missing it has to be added
    // first, or the result would read "dev tunauth-user-pass".
    for (const std::string &text : std::vector<std::string>{"client\ndev tun", "client\ndev tun\n"}) {
        const auto v = OvpnConfigPolicy::checkConfig(text, kAuth);
        ASSERT_TRUE(v.allowed) << v.reason;
        EXPECT_EQ(v.text, "client\ndev tun\nauth-user-pass " + kAuth + "\n");
    }
    // A bare auth-user-pass makes OpenVPN ask for the credentials itself. It gets the path where
    // it stands, and no second directive is appended.
    const auto bare = OvpnConfigPolicy::checkConfig("auth-user-pass\nclient\n", kAuth);
    ASSERT_TRUE(bare.allowed);
    EXPECT_EQ(bare.text, "auth-user-pass " + kAuth + "\nclient\n");
}

TEST(OvpnConfigPolicy, KeepsCommentsAndBlankLines)
{
    // Directives refused elsewhere pass here because OpenVPN skips lines that start with # or a
    // semicolon. A line of nothing but blanks passes as well.
    const auto v = OvpnConfigPolicy::checkConfig("# up /bin/sh\n; script-security 2\n\n  \nclient\n", kAuth);
    ASSERT_TRUE(v.allowed) << v.reason;
}

struct Refused
{
    const char *name;
    // Some rows are a lone directive and others the full client configuration. Either will do, as
    // the policy does not ask for a complete configuration.
    std::string config;
};


class OvpnConfigRefusal : public ::testing::TestWithParam<Refused>
{
};

// Prints the row's name in place of a whole configuration, which may contain a NUL.
void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

TEST_P(OvpnConfigRefusal, RefusesWhatRunsProgramsOrTouchesFiles)
{
    const auto v = OvpnConfigPolicy::checkConfig(GetParam().config, kAuth);
    EXPECT_FALSE(v.allowed);
    // A refusal carries no text, so a caller that overlooks the verdict has no configuration to
    // pass on.
    EXPECT_TRUE(v.text.empty());
    // The reason has to say which line was at fault; the route limit test checks its exact
    // wording.
    EXPECT_NE(v.reason.find("line"), std::string::npos);
}

// Several rows concern where OpenVPN and a simpler reader would disagree. OpenVPN skips blanks
// before a closing tag, so after "  </ca>" the next "up" is a directive and not part of the block.
// It strips leading dashes, so "--up" equals "up". The NUL row is 13 bytes long: 6 for "client",
// the NUL, 5 for "up /x" and the newline.
INSTANTIATE_TEST_SUITE_P(
    Table, OvpnConfigRefusal,
    ::testing::Values(
        Refused{"up", clientConfig() + "up /tmp/x.sh\n"},
        Refused{"scriptSecurity", "script-security 2\n" + clientConfig()},
        Refused{"down", clientConfig() + "down /tmp/x\n"},
        Refused{"routeUp", clientConfig() + "route-up /tmp/x\n"},
        Refused{"routePreDown", "route-pre-down /tmp/x\n"},
        Refused{"plugin", "plugin /tmp/x.so\n"},
        Refused{"config", "config /etc/shadow\n"},
        Refused{"cd", "cd /tmp\n"},
        Refused{"log", "log /etc/passwd\n"},
        Refused{"logAppend", "log-append /etc/passwd\n"},
        Refused{"management", "management 127.0.0.1 7505\n"},
        Refused{"status", "status /etc/cron.d/x\n"},
        Refused{"writepid", "writepid /etc/x\n"},
        Refused{"tlsVerify", "tls-verify /tmp/x\n"},
        Refused{"ipchange", "ipchange /tmp/x\n"},
        Refused{"iproute", "iproute /tmp/x\n"},
        Refused{"setenv", "setenv PATH /tmp\n"},
        Refused{"daemon", "daemon\n"},
        Refused{"caFromFile", "ca /etc/shadow\n"},
        Refused{"doubleDashUp", "--up /tmp/x\n"},
        Refused{"indentedUp", "   up /tmp/x\n"},
        Refused{"tabbedUp", "\tup\t/tmp/x\n"},
        Refused{"upperCase", "UP /tmp/x\n"},
        Refused{"upAfterRouteOnOneLine", clientConfig("route 10.0.0.0 255.0.0.0 vpn_gateway up /tmp/x\n")},
        Refused{"upAfterSemicolon", clientConfig("route 10.0.0.0 255.0.0.0 vpn_gateway;up /tmp/x\n")},
        Refused{"upAfterCarriageReturn", clientConfig("route 10.0.0.0 255.0.0.0 vpn_gateway\rup /tmp/x\n")},
        Refused{"upInQuotes", clientConfig("route \"10.0.0.0\" 255.0.0.0\n")},
        Refused{"backslash", clientConfig("route 10.0.0.0\\ 255.0.0.0\n")},
        Refused{"routeNetworkWithDash", clientConfig("route -10.0.0.0 255.0.0.0\n")},
        Refused{"routeBadMask", clientConfig("route 10.0.0.0 mask vpn_gateway\n")},
        Refused{"nulByte", std::string("client\0up /x\n", 13)},
        Refused{"inlineUp", "<up>\n/bin/sh\n</up>\n"},
        Refused{"connectionBlock", "<connection>\nremote 1.2.3.4\n</connection>\n"},
        Refused{"blockNotClosed", "<ca>\n-----BEGIN CERTIFICATE-----\n"},
        Refused{"tagInsideBlock", "<ca>\n</ca>up /x\nup /x\n</ca>\n"},
        Refused{"closeTagWithoutOpen", "</ca>\n"},
        Refused{"inlineAuthUserPass", "<auth-user-pass>\nu\np\n</auth-user-pass>\n"},
        Refused{"authUserPassTwoFiles", "auth-user-pass /a /b\n"},
        Refused{"remoteExtra", "remote 1.2.3.4 1194 udp extra\n"},
        Refused{"remoteBadPort", "remote 1.2.3.4 99999\n"},
        Refused{"devOtherInterface", "dev eth0\n"},
        Refused{"devNamedDevice", "dev tun0\n"},
        Refused{"indentedCloseTagThenUp", "<ca>\n  </ca>\nup /tmp/x\n"},
        Refused{"tagWithSpace", "<ca >\nx\n</ca >\n"},
        Refused{"tunnelAddressOfItsOwn", clientConfig() + "ifconfig 192.0.2.200 255.255.255.128\n"},
        Refused{"unknownDirective", "foo bar\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The data and control channels are always protected: TLS 1.2 or later, no
// cipher suite without encryption or authentication, data-channel ciphers
// and digests from allow lists.
TEST(OvpnConfigPolicy, ChannelsKeepToCurrentCryptography)
{
    // Each line is added to a configuration that passes without it, so a refusal can be put down
    // to that line. Capping the version with tls-version-max 1.1 is refused just like lowering the
    // minimum.
    for (const char *line :
         {"tls-version-min 1.1\n", "tls-version-min 1.1 or-highest\n", "tls-version-max 1.1\n",
          "cipher BF-CBC\n", "cipher bf-cbc\n", "cipher DES-EDE3-CBC\n",
          "data-ciphers AES-256-GCM:BF-CBC\n", "data-ciphers-fallback BF-CBC\n", "ncp-ciphers BF-CBC\n",
          "auth null\n", "auth NULL\n", "auth none\n", "cipher null\n",
          // The data channel from an allow list: no alias, stream or 64-bit
          // block cipher, no mode OpenVPN pairs with no integrity of its own.
          "cipher blowfish\n", "data-ciphers AES-256-GCM:blowfish\n", "cipher RC4\n", "data-ciphers RC5-CBC\n",
          "cipher CAST5-CBC\n", "cipher SEED-CBC\n", "cipher AES-256-CFB\n", "cipher AES-128-OFB\n",
          "cipher id-aes256-GCM\n", "data-ciphers-fallback AES-256-CBC:none\n",
          "auth MD5\n", "auth md4\n", "auth RIPEMD160\n", "auth SHA3-256\n", "auth MD5-SHA1\n"}) {
        const auto v = OvpnConfigPolicy::checkConfig(clientConfig() + line, kAuth);
        EXPECT_FALSE(v.allowed) << line;
    }
    // Cipher and digest names match in either case here, as "aes-128-cbc" and "sha1" show. The
    // suite lists tested further down are case-sensitive.
    for (const char *line :
         {"tls-version-min 1.2\n", "tls-version-min 1.3 or-highest\n", "tls-version-max 1.3\n",
          "cipher AES-256-GCM\n", "cipher aes-128-cbc\n", "cipher CAMELLIA-256-CBC\n",
          "data-ciphers AES-256-GCM:CHACHA20-POLY1305\n", "data-ciphers AES-128-GCM:ARIA-256-GCM:SM4-CBC\n",
          "data-ciphers-fallback AES-128-CBC\n", "ncp-ciphers AES-192-GCM\n", "auth SHA256\n", "auth sha1\n",
          "auth SHA512-256\n"}) {
        const auto v = OvpnConfigPolicy::checkConfig(clientConfig() + line, kAuth);
        EXPECT_TRUE(v.allowed) << line << v.reason;
    }
}

// The helper adds and records every route line itself: their number is
// bounded, and a line into the tunnel needs a TUN device (a TAP link would
// need the server's gateway, which only the runner learns).
TEST(OvpnConfigPolicy, RouteLinesAreBoundedAndGoIntoTheTunnelOnlyOnTun)
{
    const auto lines = [](int count, const char *gateway) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "route 10." + std::to_string(100 + i / 256) + "." + std::to_string(i % 256) + ".0 255.255.255.0 "
                + gateway + "\n";
        return text;
    };
    // clientConfig has two lines of its own.
    const int room = routerules::RouteRules::kMaxRouteLines - 2;
    // Exactly at the limit still passes: the two fixed lines plus room make kMaxRouteLines.
    EXPECT_TRUE(OvpnConfigPolicy::checkConfig(clientConfig(lines(room, "net_gateway")), kAuth).allowed);
    const auto over = OvpnConfigPolicy::checkConfig(clientConfig(lines(room + 1, "net_gateway")), kAuth);
    EXPECT_FALSE(over.allowed);
    // The route lines open the configuration, so the number of a route equals its line number. The
    // first one too many is route kMaxRouteLines + 1 and stands on that very line.
    EXPECT_EQ(over.reason, "configuration line " + std::to_string(routerules::RouteRules::kMaxRouteLines + 1)
                               + ": more than " + std::to_string(routerules::RouteRules::kMaxRouteLines) + " route lines");

    // The device kind has to be judged from the whole configuration and not at the route line: in
    // the fourth row the route follows "dev tap", yet a later "dev tun" makes it acceptable.
    // dev-type outweighs the kind that the dev name implies. Routes through net_gateway do not use
    // the tunnel, so TAP does not matter to them.
    const struct
    {
        const char *name;
        std::string config;
        bool allowed;
    } rows[] = {
        {"into a TUN tunnel", "client\ndev tun\nroute 10.20.0.0 255.255.0.0 vpn_gateway\n", true},
        {"into a TAP tunnel", "client\ndev tap\nroute 10.20.0.0 255.255.0.0 vpn_gateway\n", false},
        {"into a tunnel made TAP by its type", "client\ndev tun\ndev-type tap\nroute 10.20.0.0 255.255.0.0 vpn_gateway\n",
         false},
        {"into a tunnel made TUN again", "dev tap\nroute 10.20.0.0 255.255.0.0 vpn_gateway\ndev tun\n", true},
        {"beside a TAP tunnel", "client\ndev tap\nroute 10.20.0.0 255.255.0.0 net_gateway\n", true},
    };
    for (const auto &row : rows) {
        const auto v = OvpnConfigPolicy::checkConfig(row.config, kAuth);
        EXPECT_EQ(v.allowed, row.allowed) << row.name << ": " << v.reason;
    }
}

// Gives the verdict on the client's configuration with this one line at its end. The newline is
// added here, so callers pass the line without it.
bool allows(const std::string &line)
{
    return OvpnConfigPolicy::checkConfig(clientConfig() + line + "\n", kAuth).allowed;
}

// The TLS 1.2 suites a tls-cipher list may add, under OpenSSL's name and
// under the IANA name OpenVPN translates (and lists them by).
struct Suite
{
    const char *openssl;
    const char *iana;
};
// The iana text must match what openvpn prints letter for letter, because the listing is compared
// with it. The two names do not map mechanically: OpenSSL leaves out CBC, and its ChaCha20 names
// omit the SHA256 at the end.
const Suite kStrongSuites[] = {
    {"ECDHE-ECDSA-AES128-GCM-SHA256", "TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256"},
    {"ECDHE-ECDSA-AES256-GCM-SHA384", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384"},
    {"ECDHE-ECDSA-CHACHA20-POLY1305", "TLS-ECDHE-ECDSA-WITH-CHACHA20-POLY1305-SHA256"},
    {"ECDHE-ECDSA-AES128-SHA256", "TLS-ECDHE-ECDSA-WITH-AES-128-CBC-SHA256"},
    {"ECDHE-ECDSA-AES256-SHA384", "TLS-ECDHE-ECDSA-WITH-AES-256-CBC-SHA384"},
    {"ECDHE-RSA-AES128-GCM-SHA256", "TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256"},
    {"ECDHE-RSA-AES256-GCM-SHA384", "TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384"},
    {"ECDHE-RSA-CHACHA20-POLY1305", "TLS-ECDHE-RSA-WITH-CHACHA20-POLY1305-SHA256"},
    {"ECDHE-RSA-AES128-SHA256", "TLS-ECDHE-RSA-WITH-AES-128-CBC-SHA256"},
    {"ECDHE-RSA-AES256-SHA384", "TLS-ECDHE-RSA-WITH-AES-256-CBC-SHA384"},
    {"DHE-RSA-AES128-GCM-SHA256", "TLS-DHE-RSA-WITH-AES-128-GCM-SHA256"},
    {"DHE-RSA-AES256-GCM-SHA384", "TLS-DHE-RSA-WITH-AES-256-GCM-SHA384"},
    {"DHE-RSA-CHACHA20-POLY1305", "TLS-DHE-RSA-WITH-CHACHA20-POLY1305-SHA256"},
    {"DHE-RSA-AES128-SHA256", "TLS-DHE-RSA-WITH-AES-128-CBC-SHA256"},
    {"DHE-RSA-AES256-SHA256", "TLS-DHE-RSA-WITH-AES-256-CBC-SHA256"},
};
const char *const kTls13Suites[] = {"TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256",
                                    "TLS_AES_128_CCM_SHA256"};
// Several entries name the same curve: prime256v1, secp256r1 and P-256 are one, as are secp384r1
// and P-384, and secp521r1 and P-521. Whoever joins them into a list for OpenSSL must take one
// name per curve.
const char *const kCurves[] = {"X25519", "X448", "prime256v1", "secp256r1", "P-256", "secp384r1", "P-384", "secp521r1",
                               "P-521"};
// Finite-field groups go with tls-groups; ecdh-curve refuses them, as it takes a curve.
const char *const kFieldGroups[] = {"ffdhe2048", "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192"};

// A tls-cipher list adds only strong suites, each named whole: what an
// OpenSSL group, alias or pattern holds is the OpenSSL build's to decide,
// and the removals at the end of a list keep out only what they name.
TEST(OvpnConfigPolicy, TlsCipherListsAddOnlyStrongSuitesByTheirWholeNames)
{
    for (const char *weak :
         {// Weak ciphers, digests and key exchanges, and the groups that hold them.
          "3DES", "RC4-SHA", "EXP", "LOW", "MD5", "PSK", "SRP", "kRSA", "RC4", "DES-CBC3-SHA", "IDEA", "SEED", "MEDIUM",
          "aRSA", "DH", "ECDH", "kEECDH", "kDHE", "ALL", "HIGH", "DEFAULT", "COMPLEMENTOFDEFAULT", "COMPLEMENTOFALL",
          "SUITEB128",
          // Suites without forward secrecy, with SHA-1, DSS, a short tag, a
          // pre-shared key or SRP, and those without authentication or
          // encryption, under either name.
          "AES256-GCM-SHA384", "TLS-RSA-WITH-AES-256-GCM-SHA384", "ECDHE-RSA-AES256-SHA",
          "TLS-ECDHE-ECDSA-WITH-AES-128-CBC-SHA", "DHE-RSA-AES256-SHA", "DHE-DSS-AES256-GCM-SHA384",
          "ECDHE-ECDSA-AES128-CCM8", "PSK-AES128-GCM-SHA256", "ECDHE-PSK-CHACHA20-POLY1305", "SRP-AES-256-CBC-SHA",
          "NULL-SHA256", "eNULL", "aNULL", "ADH-AES256-SHA", "TLS-DH-anon-WITH-AES-256-CBC-SHA",
          "TLS-RSA-WITH-NULL-SHA256",
          // Combinations, reordering, the strength and security level
          // switches, other spellings and separators OpenSSL also reads.
          "ECDHE+AESGCM", "kEECDH+aRSA", "+ECDHE-RSA-AES128-GCM-SHA256", "@STRENGTH", "@SECLEVEL=0",
          "ecdhe-rsa-aes128-gcm-sha256", "Ecdhe-Rsa-Aes128-Gcm-Sha256", "ECDHE-RSA-AES128-GCM-SHA256,3DES",
          "ECDHE-RSA-AES128-GCM-SHA256=3DES", "TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256/RC4"}) {
        // Each term is tried alone, then with the usual removals behind it, then after a strong
        // suite. The second form shows that removals do not redeem a term, the third that a good
        // first entry does not vouch for the rest.
        for (const std::string &list :
             {std::string(weak), std::string(weak) + ":!aNULL:!eNULL",
              "ECDHE-RSA-AES128-GCM-SHA256:" + std::string(weak) + ":!aNULL:!eNULL"}) {
            SCOPED_TRACE(list);
            EXPECT_FALSE(allows("tls-cipher " + list));
        }
    }
    // Lists that add nothing, empty items, removals that are not names.
    for (const char *list : {"!aNULL:!eNULL", "-ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256:",
                             ":ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256::!aNULL", "!",
                             "ECDHE-RSA-AES128-GCM-SHA256:!@SECLEVEL=0", "ECDHE-RSA-AES128-GCM-SHA256:-@STRENGTH",
                             "ECDHE-RSA-AES128-GCM-SHA256:!--3DES", "ECDHE-RSA-AES128-GCM-SHA256:!!aNULL"}) {
        // A removal is one "!" or "-" followed by a plain name. So "!" alone lacks the name,
        // "!!aNULL" and "!--3DES" carry a second mark, and "!@SECLEVEL=0" holds a command. A colon
        // at either end, or two in a row, leaves an empty item, which refuses the whole list.
        SCOPED_TRACE(list);
        EXPECT_FALSE(allows(std::string("tls-cipher ") + list));
    }
    // The directive without its list is refused too.
    EXPECT_FALSE(allows("tls-cipher"));

    // Both names of each suite go through three lists: 15 suites make 90. The last form puts the
    // removals first, so their place in the list is free.
    for (const Suite &suite : kStrongSuites) {
        for (const char *name : {suite.openssl, suite.iana}) {
            for (const std::string &list :
                 {std::string(name), std::string(name) + ":!aNULL:!eNULL", "!kRSA:-3DES:" + std::string(name)}) {
                SCOPED_TRACE(list);
                EXPECT_TRUE(allows("tls-cipher " + list));
            }
        }
    }
    // Names of both styles may be mixed in one list. Groups such as kRSA, refused as additions
    // above, are fine behind "!" because there they can take suites away but not bring any in.
    for (const char *list : {"TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:!aNULL:!eNULL",
                             "ECDHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES128-SHA256:!kRSA:!SHA1:-ECDHE-RSA-AES128-SHA256"}) {
        SCOPED_TRACE(list);
        EXPECT_TRUE(allows(std::string("tls-cipher ") + list));
    }
}

// TLS 1.3 suites with a full-length tag only; key exchange groups of 255
// bits and more, a list for tls-groups, one curve for ecdh-curve.
TEST(OvpnConfigPolicy, Tls13SuitesAndKeyExchangeGroupsComeFromAllowLists)
{
    // The two SHA256_SHA256 and SHA384_SHA384 suites authenticate without encrypting, and CCM_8
    // shortens the tag to 8 bytes. One item outside the list refuses the whole line, as with
    // ffdhe1024 after two good groups. Names must match in case, so "x25519" fails where "X25519"
    // passes.
    for (const char *line :
         {"tls-ciphersuites TLS_AES_128_CCM_8_SHA256", "tls-ciphersuites TLS_SHA256_SHA256",
          "tls-ciphersuites TLS_SHA384_SHA384", "tls-ciphersuites TLS_AES_256_GCM_SHA384:TLS_AES_128_CCM_8_SHA256",
          "tls-ciphersuites tls_aes_256_gcm_sha384", "tls-ciphersuites TLS-AES-256-GCM-SHA384",
          "tls-ciphersuites TLS_AES_256_GCM_SHA384:", "tls-ciphersuites ALL", "tls-groups secp256k1",
          "tls-groups prime192v1", "tls-groups secp224r1", "tls-groups P-224", "tls-groups sect571r1",
          "tls-groups brainpoolP256r1", "tls-groups brainpoolP512r1", "tls-groups X25519:secp224r1",
          "tls-groups x25519", "tls-groups X25519,P-256", "tls-groups X25519:", "tls-groups X25519:P-256:ffdhe1024",
          "tls-groups DEFAULT", "ecdh-curve X25519:P-256", "ecdh-curve ffdhe2048", "ecdh-curve secp224r1",
          "ecdh-curve sect571r1", "ecdh-curve brainpoolP256r1", "ecdh-curve x25519", "ecdh-curve bogus"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(allows(line));
    }
    // Starts with three real lists; the loops then add each allowed name alone: 4 suites, 9 curves
    // under both directives and 5 field groups, 30 lines in all. A name added to a table is thus
    // covered without touching this test.
    std::vector<std::string> lines{"tls-ciphersuites TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256",
                                   "tls-groups X25519:P-256:secp384r1:ffdhe2048", "tls-groups X448:secp521r1"};
    for (const char *suite : kTls13Suites)
        lines.push_back(std::string("tls-ciphersuites ") + suite);
    for (const char *curve : kCurves) {
        lines.push_back(std::string("tls-groups ") + curve);
        lines.push_back(std::string("ecdh-curve ") + curve);
    }
    for (const char *group : kFieldGroups)
        lines.push_back(std::string("tls-groups ") + group);
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(allows(line));
    }
}

// What Debian's OpenVPN lists for --show-tls: the TLS 1.3 suites and the
// TLS 1.2 suites (by their IANA names) that the given options leave.
struct TlsListing
{
    std::vector<std::string> tls13, tls12;
    // Output and errors of the run together, shown when a comparison fails.
    std::string text;
};
// Runs openvpn --show-tls with the extra options, for at most 60 seconds, and sorts the printed
// suite names by TLS version. The exit code is not looked at, so callers judge a run by the lists
// and show the text on a mismatch.
TlsListing showTls(const std::vector<std::string> &options)
{
    std::vector<std::string> args{"--show-tls"};
    args.insert(args.end(), options.begin(), options.end());
    TlsListing listing;
    const CommandResult r = ProcessRunner::runBounded("/usr/sbin/openvpn", args, std::chrono::seconds(60));
    listing.text = r.rawOutput + r.rawErrors;
    // Points to the list being filled and is null outside a section, so names printed elsewhere
    // are not collected.
    std::vector<std::string> *section = nullptr;
    // A heading opens a section. A blank line closes it once it holds a name, so a blank directly
    // under the heading does no harm. Suite names contain no space, which is how explanatory lines
    // are told apart and passed over.
    for (const std::string &line : r.output) {
        // rfind with position 0 can match nowhere but at the start of the line, so this is a
        // prefix test.
        if (line.rfind("For TLS 1.3", 0) == 0)
            section = &listing.tls13;
        else if (line.rfind("For TLS 1.2", 0) == 0)
            section = &listing.tls12;
        else if (line.empty() && section && !section->empty())
            section = nullptr;
        else if (section && !line.empty() && line.find(' ') == std::string::npos)
            section->push_back(line);
    }
    return listing;
}

// Debian's OpenVPN takes every form the policy lets through: each suite
// name alone leaves OpenSSL that one suite, each TLS 1.3 suite itself, and
// a client whose groups are all the allowed ones sets up its TLS context
// (an unknown group ends it before it connects).
TEST(OvpnConfigPolicy, DebiansOpenVpnTakesEveryAllowedForm)
{
    // GTEST_SKIP returns from the test, so nothing below runs unless both programs are there.
    if (!helpertest::exists("/usr/sbin/openvpn") || !helpertest::exists("/usr/bin/openssl"))
        GTEST_SKIP() << "Debian's openvpn and openssl are not installed";
    for (const Suite &suite : kStrongSuites) {
        for (const char *name : {suite.openssl, suite.iana}) {
            SCOPED_TRACE(name);
            // The policy has to allow the name before openvpn is asked, so the comparison covers
            // forms that can really reach the program.
            ASSERT_TRUE(allows(std::string("tls-cipher ") + name));
            const TlsListing listing = showTls({"--tls-cipher", name});
            // openvpn lists suites by their IANA names whichever name it was given, hence
            // suite.iana for both. Comparing the whole vector also shows that the name brought in
            // no other suite.
            EXPECT_EQ(listing.tls12, std::vector<std::string>{suite.iana}) << listing.text;
        }
    }
    for (const char *suite : kTls13Suites) {
        SCOPED_TRACE(suite);
        ASSERT_TRUE(allows(std::string("tls-ciphersuites ") + suite));
        const TlsListing listing = showTls({"--tls-ciphersuites", suite});
        EXPECT_EQ(listing.tls13, std::vector<std::string>{suite}) << listing.text;
    }
    // The policy's lists and removals as OpenSSL reads them.
    const TlsListing list = showTls(
        {"--tls-cipher", "TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:DHE-RSA-AES128-SHA256:"
                         "!aNULL:!eNULL:-DHE-RSA-AES128-SHA256"});
    // Three suites are added and the last is taken out again by "-DHE-RSA-AES128-SHA256", leaving
    // two in their given order. The second went in under its OpenSSL name and comes back under the
    // IANA one.
    EXPECT_EQ(list.tls12, (std::vector<std::string>{"TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384",
                                                    "TLS-ECDHE-ECDSA-WITH-CHACHA20-POLY1305-SHA256"}))
        << list.text;

    // Lists of the allowed names, none naming a group twice (OpenSSL takes
    // no list that does).
    const std::vector<std::string> groupLists{
        "X25519:X448:prime256v1:secp384r1:secp521r1:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192",
        "secp256r1:P-384:P-521", "P-256"};
    // The names used in groupLists, split at the colons, for the coverage check below.
    std::vector<std::string> listed;
    for (const std::string &list : groupLists) {
        for (std::size_t at = 0; at <= list.size();) {
            // Without a further colon find returns npos, and min turns that into the end of the
            // list. For "P-256" the colon is taken as 5, the whole text is stored, and at becomes
            // 6, which ends the loop.
            const std::size_t colon = std::min(list.find(':', at), list.size());
            listed.push_back(list.substr(at, colon - at));
            at = colon + 1;
        }
    }
    std::vector<std::string> allowed(std::begin(kCurves), std::end(kCurves));
    allowed.insert(allowed.end(), std::begin(kFieldGroups), std::end(kFieldGroups));
    // Ties groupLists to the tables: a curve or group added there but missing from these lists
    // fails here and does not slip by untried.
    for (const std::string &name : allowed)
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    std::vector<std::string> lines;
    for (const std::string &list : groupLists)
        lines.push_back("tls-groups " + list);
    // The counterexample. Should OpenVPN word its messages differently, the checks on the log
    // would fail for this line instead of passing unnoticed for the good ones.
    lines.push_back("tls-groups X25519:bogus");
    // A port that refuses connections: the client sets up its TLS context,
    // fails to connect and ends.
    const int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero so that bind picks a free one. The socket is never told to listen,
    // so connections are refused, and while it stays open the port remains taken.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Reads back the port that bind chose. It is in network byte order, hence the ntohs where the
    // configuration is written.
    ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr *>(&address), &size), 0);
    helpertest::ScratchDir scratch;
    // A throwaway self-signed certificate for the ca line, since a TLS client without a way to
    // verify its peer stops before it gets to the groups.
    ASSERT_EQ(ProcessRunner::runCommand("/usr/bin/openssl",
                                        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes", "-keyout", scratch.file("ca.key"), "-out", scratch.file("ca.crt"),
                                         "-days", "2", "-subj", "/CN=vhtest-ca"})
                  .exitCode,
              0);
    // User name and password stand in for a client certificate, which OpenVPN would otherwise
    // demand. Mode 0600 avoids its warning about files that others can read.
    ASSERT_TRUE(helpertest::writeFile(scratch.file("auth"), "alice\nsecret\n", 0600));
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        // Turns both log expectations round for the counterexample, so one body serves every line.
        const bool good = line.find("bogus") == std::string::npos;
        EXPECT_EQ(allows(line), good);
        // "dev null" needs no tunnel device, TCP reports the refused connection at once, and
        // connect-retry-max 1 ends the client after that attempt. The file is rewritten for each
        // line.
        ASSERT_TRUE(helpertest::writeFile(
            scratch.file("c.ovpn"),
            "client\ndev null\nproto tcp-client\nremote 127.0.0.1 " + std::to_string(ntohs(address.sin_port))
                + "\nconnect-retry 1\nconnect-retry-max 1\nca " + scratch.file("ca.crt") + "\nauth-user-pass "
                + scratch.file("auth") + "\nverb 3\n" + line + "\n",
            0600));
        // The time limit keeps a client that does not give up from holding the test run.
        const CommandResult r = ProcessRunner::runBounded("/usr/sbin/openvpn", {"--config", scratch.file("c.ovpn")},
                                                          std::chrono::seconds(60));
        // The message must be absent for a good list and present for the bogus one; comparing the
        // two booleans checks both directions.
        EXPECT_EQ(r.rawOutput.find("Failed to set allowed TLS group list") == std::string::npos, good) << r.rawOutput;
        // OpenVPN names connect-retry-max when it gives up connecting. Finding it shows that the
        // client got past its TLS setup, which the absence of an error alone would not.
        EXPECT_EQ(r.rawOutput.find("connect-retry-max") != std::string::npos, good) << r.rawOutput;
    }
    // Held until here so that no other program could take the port and answer between the runs.
    close(refusing);
}

// The format is two lines, with the last newline optional. An empty third line as in "a\nb\n\n" is
// already too much, "ab" has no password line, and a user name of 5000 characters is too long.
TEST(OvpnConfigPolicy, CredentialsAreOneUserLineAndOnePasswordLine)
{
    EXPECT_TRUE(OvpnConfigPolicy::checkCredentials("a\nb\n").allowed);
    EXPECT_TRUE(OvpnConfigPolicy::checkCredentials("a\nb").allowed);
    // Words are taken as plain data whatever they spell, and the text comes back unchanged.
    EXPECT_EQ(OvpnConfigPolicy::checkCredentials("stop\nclearRoute\n").text, "stop\nclearRoute\n");
    // Smuggled directives: a third line, a carriage return line break, a NUL.
    for (const std::string &bad : {std::string("a\nb\nup /tmp/x\n"), std::string("a\nb\r\nscript-security 2\n"),
                                  std::string("a\nb\n\n"), std::string("ab"), std::string("a\0\nb\n", 5),
                                  std::string(5000, 'x') + "\nb\n"})
        EXPECT_FALSE(OvpnConfigPolicy::checkCredentials(bad).allowed) << bad.substr(0, 20);
}

} // namespace
