#include "OvpnConfigPolicy.h"
#include "RouteRules.h"

#include <gtest/gtest.h>

using namespace zkhelper;

namespace {

const std::string kAuth = "/run/velto/a.dat";

// The configuration as the client builds it for a black-list line.
std::string clientConfig(const std::string &routeLines = "route 10.0.0.0 255.0.0.0 net_gateway\n")
{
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
    expected.replace(expected.find("auth-user-pass /Users/Shared/ZK/a.dat"),
                     std::string("auth-user-pass /Users/Shared/ZK/a.dat").size(), "auth-user-pass " + kAuth);
    EXPECT_EQ(v.text, expected);
    // What the helper wrote passes again unchanged (ovStart checks it so).
    EXPECT_EQ(OvpnConfigPolicy::checkConfig(v.text, kAuth).text, v.text);
}

TEST(OvpnConfigPolicy, AppendsTheCredentialsFileWhenMissing)
{
    for (const std::string &text : std::vector<std::string>{"client\ndev tun", "client\ndev tun\n"}) {
        const auto v = OvpnConfigPolicy::checkConfig(text, kAuth);
        ASSERT_TRUE(v.allowed) << v.reason;
        EXPECT_EQ(v.text, "client\ndev tun\nauth-user-pass " + kAuth + "\n");
    }
    const auto bare = OvpnConfigPolicy::checkConfig("auth-user-pass\nclient\n", kAuth);
    ASSERT_TRUE(bare.allowed);
    EXPECT_EQ(bare.text, "auth-user-pass " + kAuth + "\nclient\n");
}

TEST(OvpnConfigPolicy, KeepsCommentsAndBlankLines)
{
    const auto v = OvpnConfigPolicy::checkConfig("# up /bin/sh\n; script-security 2\n\n  \nclient\n", kAuth);
    ASSERT_TRUE(v.allowed) << v.reason;
}

struct Refused
{
    const char *name;
    std::string config;
};


class OvpnConfigRefusal : public ::testing::TestWithParam<Refused>
{
};

void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

TEST_P(OvpnConfigRefusal, RefusesWhatRunsProgramsOrTouchesFiles)
{
    const auto v = OvpnConfigPolicy::checkConfig(GetParam().config, kAuth);
    EXPECT_FALSE(v.allowed);
    EXPECT_TRUE(v.text.empty());
    EXPECT_NE(v.reason.find("line"), std::string::npos);
}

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
    for (const char *line :
         {"tls-version-min 1.1\n", "tls-version-min 1.1 or-highest\n", "tls-version-max 1.1\n",
          "tls-cipher NULL-SHA256\n", "tls-cipher eNULL\n", "tls-cipher aNULL\n", "tls-cipher DEFAULT:eNULL\n",
          "tls-cipher HIGH:aNULL+AES\n", "tls-cipher TLS-RSA-WITH-NULL-SHA256\n", "tls-cipher ADH-AES256-SHA\n",
          "tls-cipher TLS-DH-anon-WITH-AES-256-CBC-SHA\n", "tls-cipher COMPLEMENTOFALL\n",
          "tls-ciphersuites TLS_SHA256_SHA256\n", "cipher BF-CBC\n", "cipher bf-cbc\n", "cipher DES-EDE3-CBC\n",
          "data-ciphers AES-256-GCM:BF-CBC\n", "data-ciphers-fallback BF-CBC\n", "ncp-ciphers BF-CBC\n",
          "auth null\n", "auth NULL\n", "auth none\n", "cipher null\n",
          // OpenSSL's groups hold anonymous and null suites: a list that
          // does not end in their removal is refused, whatever it names.
          "tls-cipher ALL\n", "tls-cipher DH\n", "tls-cipher ECDH\n", "tls-cipher kEECDH\n", "tls-cipher kRSA\n",
          "tls-cipher RC4\n", "tls-cipher DEFAULT:-aNULL\n", "tls-cipher HIGH:!aNULL\n", "tls-cipher HIGH:!eNULL\n",
          "tls-cipher !aNULL:!eNULL:ALL\n", "tls-cipher HIGH:!anull:!enull\n",
          "tls-cipher TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384\n",
          // The data channel from an allow list: no alias, stream or 64-bit
          // block cipher, no mode OpenVPN pairs with no integrity of its own.
          "cipher blowfish\n", "data-ciphers AES-256-GCM:blowfish\n", "cipher RC4\n", "data-ciphers RC5-CBC\n",
          "cipher CAST5-CBC\n", "cipher SEED-CBC\n", "cipher AES-256-CFB\n", "cipher AES-128-OFB\n",
          "cipher id-aes256-GCM\n", "data-ciphers-fallback AES-256-CBC:none\n",
          "auth MD5\n", "auth md4\n", "auth RIPEMD160\n", "auth SHA3-256\n", "auth MD5-SHA1\n"}) {
        const auto v = OvpnConfigPolicy::checkConfig(clientConfig() + line, kAuth);
        EXPECT_FALSE(v.allowed) << line;
    }
    for (const char *line :
         {"tls-version-min 1.2\n", "tls-version-min 1.3 or-highest\n", "tls-version-max 1.3\n",
          "tls-cipher HIGH:!aNULL:!eNULL\n", "tls-cipher TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384:!aNULL:!eNULL\n",
          "tls-cipher DEFAULT:-aNULL:!NULL:!aNULL\n", "tls-cipher ALL:!eNULL:!aNULL\n",
          "tls-ciphersuites TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256\n",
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
    // clientConfig has three lines of its own.
    const int room = routerules::RouteRules::kMaxRouteLines - 3;
    EXPECT_TRUE(OvpnConfigPolicy::checkConfig(clientConfig(lines(room, "net_gateway")), kAuth).allowed);
    const auto over = OvpnConfigPolicy::checkConfig(clientConfig(lines(room + 1, "net_gateway")), kAuth);
    EXPECT_FALSE(over.allowed);
    EXPECT_EQ(over.reason, "configuration line " + std::to_string(routerules::RouteRules::kMaxRouteLines + 1)
                               + ": more than " + std::to_string(routerules::RouteRules::kMaxRouteLines) + " route lines");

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

TEST(OvpnConfigPolicy, CredentialsAreOneUserLineAndOnePasswordLine)
{
    EXPECT_TRUE(OvpnConfigPolicy::checkCredentials("a\nb\n").allowed);
    EXPECT_TRUE(OvpnConfigPolicy::checkCredentials("a\nb").allowed);
    EXPECT_EQ(OvpnConfigPolicy::checkCredentials("stop\nclearRoute\n").text, "stop\nclearRoute\n");
    // Smuggled directives: a third line, a carriage return line break, a NUL.
    for (const std::string &bad : {std::string("a\nb\nup /tmp/x\n"), std::string("a\nb\r\nscript-security 2\n"),
                                  std::string("a\nb\n\n"), std::string("ab"), std::string("a\0\nb\n", 5),
                                  std::string(5000, 'x') + "\nb\n"})
        EXPECT_FALSE(OvpnConfigPolicy::checkCredentials(bad).allowed) << bad.substr(0, 20);
}

} // namespace
