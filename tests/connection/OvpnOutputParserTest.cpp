/*
 * Feeds output of the OpenVPN runner to OvpnOutputParser and checks what it has gathered in
 * found(): tunnel device, tunnel address, gateway, and whether the runner is up or was refused.
 * The parser keeps its findings from line to line, so the two line tables first give it known
 * values and then one more line; a line it must ignore shows as unchanged values. The Form chosen
 * at construction decides which system's wording counts. Later tests use whole outputs, state
 * markers and the addressPair helper on its own.
 */
#include <gtest/gtest.h>

#include "ConnectionTestSupport.h"
#include "OvpnOutputParser.h"

#include <QFile>

namespace {

// The parser is told this address so that it can recognise the route to the entrance, whose
// gateway is the one it reports. The table lines and recordings name the same address.
const QString kEntrance = QStringLiteral("198.51.100.10");
// The date and time in front of each line of the Linux runner, with the blank that separates it
// from the message. The macOS lines below come without it.
const QString kStamp = QStringLiteral("2025-01-01 10:00:00 ");

// The three values found() should hold after the last line. Where a row repeats the starting
// values, the line must change nothing.
struct Expect
{
    QString tunName;
    QString tunAddress;
    QString gateway;
};

} // namespace

using Form = OvpnOutputParser::Form;

// One line read on top of a parser that has found tun9 / 10.9.9.9 / 192.0.2.254
// in the output of Linux's OpenVPN.
TEST(OvpnOutputParser, LinuxLineTable)
{
    const struct
    {
        const char *name;
        QString line;
        Expect expect;
    } cases[] = {
        {"device", QStringLiteral("TUN/TAP device tun0 opened"), {"tun0", "10.9.9.9", "192.0.2.254"}},
        {"subnet address", QStringLiteral("net_addr_v4_add: 10.8.0.2/24 dev tun0"), {"tun9", "10.8.0.2", "192.0.2.254"}},
        {"net30 address", QStringLiteral("net_addr_ptp_v4_add: 10.8.0.6 peer 10.8.0.5 dev tun0"),
         {"tun9", "10.8.0.6", "192.0.2.254"}},
        {"p2p address", QStringLiteral("net_addr_ptp_v4_add: 10.8.0.4 peer 10.8.0.1 dev tun0"),
         {"tun9", "10.8.0.4", "192.0.2.254"}},
        {"point-to-point address without a peer", QStringLiteral("net_addr_ptp_v4_add: 10.8.0.6 dev tun0"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"point-to-point address that is not one", QStringLiteral("net_addr_ptp_v4_add: 10.8.0.666 peer 10.8.0.5 dev tun0"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"entrance route", QStringLiteral("net_route_v4_add: 198.51.100.10/32 via 192.0.2.1 dev [NULL] table 0 metric -1"),
         {"tun9", "10.9.9.9", "192.0.2.1"}},
        {"vpn default route", QStringLiteral("net_route_v4_add: 0.0.0.0/0 via 10.8.0.1 dev [NULL] table 0 metric -1"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"net30 default route", QStringLiteral("net_route_v4_add: 0.0.0.0/0 via 10.8.0.5 dev [NULL] table 0 metric -1"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"other route", QStringLiteral("net_route_v4_add: 10.20.0.0/16 via 10.8.0.1 dev [NULL] table 0 metric -1"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"route removed", QStringLiteral("net_route_v4_del: 10.0.0.0/8 via 10.8.0.1 dev [NULL] table 0 metric -1"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"default route removed", QStringLiteral("net_route_v4_del: 0.0.0.0/0 via 10.8.0.1 dev [NULL] table 0 metric -1"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"entrance route removed", QStringLiteral("net_route_v4_del: 198.51.100.10/32 via 192.0.2.7 dev [NULL] table 0 metric -1"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"address removed", QStringLiteral("net_addr_v4_del: 10.8.0.2 dev tun0"), {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"gateway query", QStringLiteral("net_route_v4_best_gw query: dst 0.0.0.0"), {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"gateway query answer", QStringLiteral("net_route_v4_best_gw result: via 192.0.2.7 dev cli0"),
         {"tun9", "10.9.9.9", "192.0.2.7"}},
        {"gateway query answer that is no address",
         QStringLiteral("net_route_v4_best_gw result: via 192.0.2.777 dev cli0"), {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"gateway query without a gateway", QStringLiteral("net_route_v4_best_gw result: dev ppp0"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"pushed options", QStringLiteral("PUSH: Received control message: 'PUSH_REPLY,route 10.0.0.0 255.0.0.0 10.8.0.5,"
                                          "topology net30,ifconfig 10.8.0.6 10.8.0.5 198.51.100.10 10.8.0.7'"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"a route to a longer address", QStringLiteral("net_route_v4_add: 198.51.100.100/32 via 192.0.2.7 dev [NULL] table 0 metric -1"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"remote address line", QStringLiteral("UDPv4 link remote: [AF_INET]198.51.100.10:1194"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"preserved remote line", QStringLiteral("TCP/UDP: Preserving recently used remote address: [AF_INET]198.51.100.10:1194"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"device name with a directive", QStringLiteral("TUN/TAP device tun0;up opened"), {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"refused route", QStringLiteral("sitnl_send: rtnl: generic error (-22): Invalid argument"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        // The rules of the macOS runner's lines do not apply here.
        {"ifconfig line", QStringLiteral("/sbin/ifconfig utun3 10.8.0.6 10.8.0.5 mtu 1500 netmask 255.255.255.255 up"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"line with 0.0.0.0", QStringLiteral("add net 0.0.0.0 gateway 10.8.0.6"), {"tun9", "10.9.9.9", "192.0.2.254"}},
        {"line naming the entrance", QStringLiteral("add host 198.51.100.10 gateway 192.168.1.1"),
         {"tun9", "10.9.9.9", "192.0.2.254"}},
    };
    for (const auto &c : cases) {
        // The checks below do not stop the loop, so the trace puts the row's name into each
        // failure.
        SCOPED_TRACE(c.name);
        // A new parser for each row, since findings from the row before would otherwise remain.
        OvpnOutputParser parser(kEntrance, Form::Linux);
        // These three lines set the device, the address and the gateway in turn. Their values
        // appear in no row's own line, so a value left from here cannot be mistaken for one just
        // read.
        parser.parseLine(kStamp + QStringLiteral("TUN/TAP device tun9 opened"));
        parser.parseLine(kStamp + QStringLiteral("net_addr_v4_add: 10.9.9.9/24 dev tun9"));
        parser.parseLine(kStamp + QStringLiteral("net_route_v4_add: 198.51.100.10/32 via 192.0.2.254 dev [NULL] table 0 metric -1"));
        parser.parseLine(kStamp + c.line);
        EXPECT_EQ(parser.found().tunName, c.expect.tunName);
        EXPECT_EQ(parser.found().tunAddress, c.expect.tunAddress);
        EXPECT_EQ(parser.found().gateway, c.expect.gateway);
    }
}

// The same for the macOS runner's lines: utun9 / 10.9.9.9 / 192.0.2.254 found.
TEST(OvpnOutputParser, MacLineTable)
{
    const struct
    {
        const char *name;
        QString line;
        Expect expect;
    } cases[] = {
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
        {"a Linux device line", kStamp + QStringLiteral("TUN/TAP device tun0 opened"), {"utun9", "10.9.9.9", "192.0.2.254"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OvpnOutputParser parser(kEntrance, Form::Mac);
        // The starting values, in the macOS wording. This ifconfig line names the device without
        // any address, which is enough to set it.
        parser.parseLine(QStringLiteral("/sbin/ifconfig utun9 mtu 1500 up"));
        parser.parseLine(QStringLiteral("add net 0.0.0.0 gateway 10.9.9.9"));
        parser.parseLine(QStringLiteral("add host 198.51.100.10 gateway 192.0.2.254"));
        parser.parseLine(c.line);
        EXPECT_EQ(parser.found().tunName, c.expect.tunName);
        EXPECT_EQ(parser.found().tunAddress, c.expect.tunAddress);
        EXPECT_EQ(parser.found().gateway, c.expect.gateway);
    }
}

// Whole outputs of Debian's OpenVPN 2.6 client, recorded against servers of
// each topology, from the start to the end of the runner (its routes and
// address removed again at the end).
TEST(OvpnOutputParser, RecordedLinuxOutputs)
{
    const struct
    {
        const char *file;
        Expect expect;
        // Also the expected result of complete(): in these recordings a runner that came up has
        // left all three values, and the refused one has not.
        bool up;
        bool refused;
    } cases[] = {
        {"subnet.txt", {"tun0", "10.8.0.2", "192.0.2.1"}, true, false},
        {"net30.txt", {"tun0", "10.8.0.6", "192.0.2.1"}, true, false},
        {"p2p.txt", {"tun0", "10.8.0.4", "192.0.2.1"}, true, false},
        // A runner that adds no route itself (the helper adds them): the
        // gateway comes from its query before it connected.
        {"noexec.txt", {"tun0", "10.8.0.2", "192.0.2.1"}, true, false},
        {"authfail.txt", {"", "", ""}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // The recordings are shared with the fuzzing seeds. Replacing a seed file means updating
        // the expected values here.
        QFile file(QStringLiteral(VELTO_SOURCE_DIR "/fuzz/seeds/ovpn_output/") + QLatin1String(c.file));
        // Ends the whole test at the first file that cannot be opened, since empty text would only
        // give misleading failures.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        OvpnOutputParser parser(kEntrance, Form::Linux);
        parser.parseText(text);
        EXPECT_EQ(parser.found().tunName, c.expect.tunName);
        EXPECT_EQ(parser.found().tunAddress, c.expect.tunAddress);
        EXPECT_EQ(parser.found().gateway, c.expect.gateway);
        EXPECT_EQ(parser.found().runnerUp, c.up);
        EXPECT_EQ(parser.found().authFailed, c.refused);
        EXPECT_EQ(parser.found().complete(), c.up);
    }
}

// Checks the sample output that the other connection tests can share through
// ConnectionTestSupport. If that sample changes, the values here have to follow.
TEST(OvpnOutputParser, LinuxStartOutputGivesEverything)
{
    OvpnOutputParser parser(kEntrance, Form::Linux);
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
    // The last line is unfinished, without its line feed. It must not disturb what the complete
    // lines before it have given.
    const QByteArray all = conntest::linuxUpOutput() + QByteArray("2025-01-01 10:00:01 tail without line feed");
    for (int cut = 1; cut < 40; ++cut) {
        QByteArray joined;
        // mid() stops at the end of the data, so the last piece may be shorter than the others.
        for (int i = 0; i < all.size(); i += cut)
            joined += all.mid(i, cut);
        OvpnOutputParser parser(kEntrance, Form::Linux);
        parser.parseText(QString::fromUtf8(joined));
        EXPECT_TRUE(parser.found().complete()) << cut;
    }
}

TEST(OvpnOutputParser, MarkersOfTheRunnerState)
{
    OvpnOutputParser refused(kEntrance, Form::Linux);
    // A refused login as the runner reports it: the server's AUTH_FAILED message, then the exit it
    // causes. The result must be authFailed without runnerUp, so that a caller can tell a wrong
    // password from a start that is still going on.
    refused.parseText(kStamp + QStringLiteral("AUTH: Received control message: AUTH_FAILED\n") + kStamp
                      + QStringLiteral("SIGTERM[soft,auth-failure] received, process exiting\n"));
    EXPECT_TRUE(refused.found().authFailed);
    EXPECT_FALSE(refused.found().runnerUp);

    OvpnOutputParser withErrors(kEntrance, Form::Linux);
    // The tunnel is in use even when a step such as adding a route has failed, so this longer form
    // of the completion line counts as up as well.
    withErrors.parseLine(kStamp + QStringLiteral("Initialization Sequence Completed With Errors ( see https://community.openvpn.net/openvpn/wiki/ErrorsInInitSequence )"));
    EXPECT_TRUE(withErrors.found().runnerUp);
}

// Without an entrance no line can be recognised as the route to it, so the gateway has to stay
// empty instead of being taken from some other host route. Both wordings go to both forms; each
// would give a gateway in its own form if the entrance were known.
TEST(OvpnOutputParser, NoEntranceMeansNoGatewayLine)
{
    for (Form form : {Form::Linux, Form::Mac}) {
        OvpnOutputParser parser(QString(), form);
        parser.parseLine(QStringLiteral("add host 198.51.100.10 gateway 192.168.1.1"));
        parser.parseLine(kStamp + QStringLiteral("net_route_v4_add: 198.51.100.10/32 via 192.0.2.1 dev [NULL] table 0 metric -1"));
        EXPECT_TRUE(parser.found().gateway.isEmpty());
    }
}

// Middle values are dropped: a.1 b.2 c.3 gives a.1 and c.3. With a single dotted value the second
// is empty and does not repeat the first, which is how the macOS lines with a colon come to keep
// their old values.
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
