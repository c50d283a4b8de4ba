#include <gtest/gtest.h>

#include "ConnectionTestSupport.h"
#include "OvpnOutputParser.h"

namespace {

const QString kEntrance = QStringLiteral("198.51.100.10");
const QString kStamp = QStringLiteral("2025-01-01 10:00:00 ");

struct Expect
{
    QString tunName;
    QString tunAddress;
    QString gateway;
};

} // namespace

// One line read on top of a parser that has found: utun9 / 10.9.9.9 / 192.0.2.254.
TEST(OvpnOutputParser, LineTable)
{
    const struct
    {
        const char *name;
        QString line;
        Expect expect;
    } cases[] = {
        // Linux (Debian's OpenVPN 2.6)
        {"device", kStamp + QStringLiteral("TUN/TAP device tun0 opened"), {"tun0", "10.9.9.9", "192.0.2.254"}},
        {"address", kStamp + QStringLiteral("net_addr_v4_add: 10.8.0.2/24 dev tun0"), {"utun9", "10.8.0.2", "192.0.2.254"}},
        {"entrance route", kStamp + QStringLiteral("net_route_v4_add: 198.51.100.10/32 via 192.0.2.1 dev [NULL] table 0 metric -1"),
         {"utun9", "10.9.9.9", "192.0.2.1"}},
        {"vpn default route", kStamp + QStringLiteral("net_route_v4_add: 0.0.0.0/0 via 10.8.0.1 dev [NULL] table 0 metric -1"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
        {"other route", kStamp + QStringLiteral("net_route_v4_add: 10.20.0.0/16 via 10.8.0.1 dev [NULL] table 0 metric -1"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
        {"a route to a longer address", kStamp + QStringLiteral("net_route_v4_add: 198.51.100.100/32 via 192.0.2.7 dev [NULL] table 0 metric -1"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
        {"remote address line", kStamp + QStringLiteral("UDPv4 link remote: [AF_INET]198.51.100.10:1194"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
        {"preserved remote line", kStamp + QStringLiteral("TCP/UDP: Preserving recently used remote address: [AF_INET]198.51.100.10:1194"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
        {"device name with a directive", kStamp + QStringLiteral("TUN/TAP device tun0;up opened"), {"utun9", "10.9.9.9", "192.0.2.254"}},
        {"refused route", kStamp + QStringLiteral("sitnl_send: rtnl: generic error (-22): Invalid argument"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
        // macOS runner
        {"ifconfig line", QStringLiteral("/sbin/ifconfig utun3 10.8.0.6 10.8.0.5 mtu 1500 netmask 255.255.255.255 up"),
         {"utun3", "10.9.9.9", "192.0.2.254"}},
        {"default route line", QStringLiteral("add net 0.0.0.0 gateway 10.8.0.6"), {"utun9", "10.8.0.6", "192.0.2.254"}},
        {"empty second keeps the address", QStringLiteral("add net 0.0.0.0: gateway 10.8.0.5"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
        {"entrance line", QStringLiteral("add host 198.51.100.10 gateway 192.168.1.1"), {"utun9", "10.9.9.9", "192.168.1.1"}},
        {"entrance with colon keeps the gateway", QStringLiteral("add host 198.51.100.10: gateway 192.168.1.1"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
        {"not an address keeps the gateway", QStringLiteral("add host 198.51.100.10 gateway x.y"),
         {"utun9", "10.9.9.9", "192.0.2.254"}},
    };
    for (const auto &c : cases) {
        OvpnOutputParser parser(kEntrance);
        parser.parseLine(QStringLiteral("/sbin/ifconfig utun9 mtu 1500 up"));
        parser.parseLine(QStringLiteral("add net 0.0.0.0 gateway 10.9.9.9"));
        parser.parseLine(QStringLiteral("add host 198.51.100.10 gateway 192.0.2.254"));
        parser.parseLine(c.line);
        EXPECT_EQ(parser.found().tunName, c.expect.tunName) << c.name;
        EXPECT_EQ(parser.found().tunAddress, c.expect.tunAddress) << c.name;
        EXPECT_EQ(parser.found().gateway, c.expect.gateway) << c.name;
    }
}

TEST(OvpnOutputParser, LinuxStartOutputGivesEverything)
{
    OvpnOutputParser parser(kEntrance);
    parser.parseText(QString::fromUtf8(conntest::linuxUpOutput()));
    const auto &f = parser.found();
    EXPECT_EQ(f.tunName, QStringLiteral("tun0"));
    EXPECT_EQ(f.tunAddress, QStringLiteral("10.8.0.2"));
    EXPECT_EQ(f.gateway, QStringLiteral("192.0.2.1"));
    EXPECT_TRUE(f.runnerUp);
    EXPECT_FALSE(f.authFailed);
    EXPECT_TRUE(f.complete());
}

TEST(OvpnOutputParser, OutputSplitAnywhereParsesTheSame)
{
    const QByteArray all = conntest::linuxUpOutput() + QByteArray("2025-01-01 10:00:01 tail without line feed");
    for (int cut = 1; cut < 40; ++cut) {
        QByteArray joined;
        for (int i = 0; i < all.size(); i += cut)
            joined += all.mid(i, cut);
        OvpnOutputParser parser(kEntrance);
        parser.parseText(QString::fromUtf8(joined));
        EXPECT_TRUE(parser.found().complete()) << cut;
    }
}

TEST(OvpnOutputParser, MarkersOfTheRunnerState)
{
    OvpnOutputParser refused(kEntrance);
    refused.parseText(kStamp + QStringLiteral("AUTH: Received control message: AUTH_FAILED\n") + kStamp
                      + QStringLiteral("SIGTERM[soft,auth-failure] received, process exiting\n"));
    EXPECT_TRUE(refused.found().authFailed);
    EXPECT_FALSE(refused.found().runnerUp);

    OvpnOutputParser withErrors(kEntrance);
    withErrors.parseLine(kStamp + QStringLiteral("Initialization Sequence Completed With Errors ( see https://community.openvpn.net/openvpn/wiki/ErrorsInInitSequence )"));
    EXPECT_TRUE(withErrors.found().runnerUp);
}

TEST(OvpnOutputParser, NoEntranceMeansNoGatewayLine)
{
    OvpnOutputParser parser{QString()};
    parser.parseLine(QStringLiteral("add host 198.51.100.10 gateway 192.168.1.1"));
    parser.parseLine(kStamp + QStringLiteral("net_route_v4_add: 198.51.100.10/32 via 192.0.2.1 dev [NULL] table 0 metric -1"));
    EXPECT_TRUE(parser.found().gateway.isEmpty());
}

TEST(OvpnOutputParser, AddressPairTakesTheFirstAndTheLastDottedValue)
{
    const struct
    {
        const char *line;
        const char *first;
        const char *second;
    } cases[] = {
        {"a.1 b.2 c.3", "a.1", "c.3"},
        {"add net 0.0.0.0: gateway 10.8.0.5", "10.8.0.5", ""},
        {"inet addr:10.8.0.6 peer 10.8.0.5", "10.8.0.6", "10.8.0.5"},
        {"word 1.2.3.4:", "", ""},
        {"no dots here", "", ""},
        {"x.y:1:2 z.w", "x.y:1:2", "z.w"},
    };
    for (const auto &c : cases) {
        const auto [first, second] = OvpnOutputParser::addressPair(QString::fromUtf8(c.line));
        EXPECT_EQ(first, QString::fromUtf8(c.first)) << c.line;
        EXPECT_EQ(second, QString::fromUtf8(c.second)) << c.line;
    }
}
