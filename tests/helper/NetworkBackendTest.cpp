/*
 * Checks the commands that the Linux and Mac backends build for routes, links and DNS, and the
 * text form of the change record, without altering the machine's network. Requests come from
 * route() or from parsed route lines, RecordingExecutor answers with prepared listings, and the
 * logged command strings are compared whole, so both the words and their order count. Answers and
 * links have to be set up before the call under test, and clearing exec.runs separates the phases
 * of a test. The record tests encode, decode and compare, and replay adds against a network that
 * loses them.
 */
#include "ChangeRecord.h"
#include "HelperTestSupport.h"
#include "LinuxNetwork.h"
#include "MacNetwork.h"
#include "Operands.h"

#include <gtest/gtest.h>

using namespace zkhelper;
using namespace helpertest;

namespace {

// Answers link questions from two maps the test fills in. A name that is not in links is a link
// that does not exist, one with false exists without being a tunnel. tunnelLinks follows the map's
// sorted order, so tun0 comes before wg9.
class FakeLinks : public LinkQuery
{
public:
    std::map<std::string, bool> links; // name -> is a tunnel
    std::map<std::uint32_t, std::string> addresses;
    bool exists(const std::string &name) override { return links.count(name) > 0; }
    // The count comes first because links[name] would insert an unknown name, and exists would
    // then report it as present.
    bool isTunnel(const std::string &name) override { return links.count(name) && links[name]; }
    std::string interfaceWithAddress(std::uint32_t a) override { return addresses.count(a) ? addresses[a] : ""; }
    std::vector<std::string> tunnelLinks() override
    {
        std::vector<std::string> out;
        for (const auto &[name, tun] : links)
            if (tun)
                out.push_back(name);
        return out;
    }
};

// The result of parse is dereferenced unchecked, so ops has to be a form that parse accepts.
RouteRequest route(const std::vector<std::string> &ops)
{
    std::string why;
    return *RouteRequest::parse(ops, &why);
}

const char kListing[] = "default via 192.0.2.1 dev veth0 \n"
                        "default via 10.32.1.1 dev tun0 metric 50 linkdown \n"
                        "0.0.0.0/1 via 10.8.0.1 dev tun0 \n"
                        "10.0.0.0/8 via 192.0.2.1 dev veth0 \n"
                        "10.0.0.0/16 via 192.0.2.1 dev veth0 proto static metric 7 \n"
                        "10.0.0.0 via 192.0.2.1 dev veth0 \n"
                        "10.8.0.0/24 dev tun0 proto kernel scope link src 10.8.0.2 \n"
                        "10.20.0.0/16 via 10.32.1.1 dev tun0 \n"
                        "blackhole 10.0.0.0/24 \n"
                        "10.99.0.0/16 proto static \n"
                        "\tnexthop via 192.0.2.1 dev veth0 weight 1 \n"
                        "192.0.2.0/24 dev veth0 proto kernel scope link src 192.0.2.2 \n";
// Has to equal the joined argv of the listing command word for word, since it is the key of the
// prepared answer and the string that deletions() leaves out.
const char kList[] = "/bin/ip -4 route show table main";

class LinuxNetworkTest : public ::testing::Test
{
protected:
    ScratchDir scratch;
    RecordingExecutor exec;
    FakeLinks links;
    HelperConfig config = scratchConfig(scratch);
    // Built from the members above, so it has to be declared after them; scratch likewise comes
    // before config, which takes its paths from it.
    LinuxNetwork net{exec, links, config};
    void SetUp() override { exec.answer(kList, kListing); }
    // Returns the logged runs other than the listing, in order. Add commands are included when a
    // test makes them.
    std::vector<std::string> deletions() const
    {
        std::vector<std::string> out;
        for (const auto &r : exec.runs)
            if (r != kList)
                out.push_back(r);
        return out;
    }
};

TEST_F(LinuxNetworkTest, DeleteNetworkRemovesTheRoutesOfThatNetworkAndPrefixOnly)
{
    // 10.0.0.0 written without a mask is 10.0.0.0/8 to the route tool: the
    // /16, /24 and /32 routes to the same address (an administrator's) stay.
    ASSERT_TRUE(net.changeRoute(route({"delete", "-net", "10.0.0.0"})).isOk());
    EXPECT_EQ(deletions(),
              (std::vector<std::string>{"/bin/ip -4 route del 10.0.0.0/8 via 192.0.2.1 dev veth0 table main"}));
}

TEST(Operands, ImpliedPrefixFollowsTheTrailingZeroOctets)
{
    const struct
    {
        const char *network;
        int prefix;
    } rows[] = {{"0.0.0.0", 0}, {"10.0.0.0", 8}, {"10.20.0.0", 16}, {"172.16.0.0", 16},
                {"10.20.30.0", 24}, {"10.20.30.40", 32}, {"0.0.0.1", 32}, {"128.0.0.0", 8}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.network);
        EXPECT_EQ(Operands::impliedPrefix(*Operands::parseIPv4(row.network)), row.prefix);
    }
}

TEST_F(LinuxNetworkTest, DeleteNetworkOfZeroMeansTheDefaultRoutesOnly)
{
    ASSERT_TRUE(net.changeRoute(route({"delete", "-net", "0.0.0.0"})).isOk());
    EXPECT_EQ(deletions(), (std::vector<std::string>{
                               "/bin/ip -4 route del 0.0.0.0/0 via 192.0.2.1 dev veth0 table main",
                               "/bin/ip -4 route del 0.0.0.0/0 via 10.32.1.1 dev tun0 metric 50 table main"}));
    exec.runs.clear();
    ASSERT_TRUE(net.changeRoute(route({"delete", "0.0.0.0"})).isOk());
    EXPECT_EQ(deletions().size(), 2u);
}

TEST_F(LinuxNetworkTest, DefaultThroughTheTunnelAddressUsesItsInterface)
{
    links.addresses[*Operands::parseIPv4("10.8.0.2")] = "tun0";
    ASSERT_TRUE(net.changeRoute(route({"add", "-net", "0.0.0.0", "10.8.0.2", "0.0.0.0"})).isOk());
    ASSERT_TRUE(net.changeRoute(route({"add", "-net", "0.0.0.0", "10.8.0.1", "0.0.0.0"})).isOk());
    ASSERT_TRUE(net.changeRoute(route({"add", "default", "192.0.2.1"})).isOk());
    EXPECT_EQ(exec.runs, (std::vector<std::string>{"/bin/ip -4 route add default dev tun0",
                                                   "/bin/ip -4 route add default via 10.8.0.1",
                                                   "/bin/ip -4 route add default via 192.0.2.1"}));
}

TEST_F(LinuxNetworkTest, AFailedToolIsAFailureWithItsErrorLine)
{
    // The answer is found only if the add builds exactly this command; with any other wording the
    // executor would report success and the checks below would fail.
    exec.answer("/bin/ip -4 route add default via 192.0.2.1", "", 2, "RTNETLINK answers: File exists\n");
    const HelperResult r = net.changeRoute(route({"add", "default", "192.0.2.1"}));
    EXPECT_EQ(r.exitStatus(), ExitFailed);
    EXPECT_NE(r.message().find("RTNETLINK answers: File exists"), std::string::npos);
}

TEST_F(LinuxNetworkTest, ClearTunnelRoutesListsOnceAndDeletesOnlyDefaultsThroughTunnelGateways)
{
    ASSERT_TRUE(net.clearTunnelRoutes().isOk());
    EXPECT_EQ(exec.runs, (std::vector<std::string>{
                             kList, "/bin/ip -4 route del 0.0.0.0/0 via 10.32.1.1 dev tun0 metric 50 table main"}));
}

TEST_F(LinuxNetworkTest, LinkDownOnlyForATunnelInterface)
{
    links.links = {{"tun0", true}, {"veth0", false}};
    EXPECT_TRUE(net.takeLinkDown("tun0").isOk());
    EXPECT_EQ(net.takeLinkDown("veth0").exitStatus(), ExitRefused);
    EXPECT_TRUE(net.takeLinkDown("tun9").isOk()); // gone already: nothing to do
    // One command for three calls: neither the refused link nor the absent one reaches the tool.
    EXPECT_EQ(exec.runs, std::vector<std::string>{"/bin/ip link set dev tun0 down"});
}

TEST_F(LinuxNetworkTest, ResolvectlOnTheTunnelLinksWhereSystemdResolvedRuns)
{
    config.resolvedMarker = scratch.file("resolved-socket");
    // An empty file will do as the marker.
    writeFile(config.resolvedMarker, "");
    // The script is not run here, as the executor just logs the command.
    writeScript(config.resolvectlTool, "exit 0\n");
    // A second backend is built once the marker and the tool are in place, since the fixture's own
    // was constructed before config was changed.
    LinuxNetwork resolved{exec, links, config};
    links.links = {{"tun0", true}, {"veth0", false}};
    ASSERT_TRUE(resolved.setDns({"8.8.8.8", "8.8.4.4"}).isOk());
    ASSERT_TRUE(resolved.restoreDns().isOk());
    const std::string tool = config.resolvectlTool;
    // Servers come first, then the domain, then the flush. The domain ~. routes lookups for all
    // names to this link, so that its servers are the ones asked. veth0 is not a tunnel and gets
    // no command.
    EXPECT_EQ(exec.runs, (std::vector<std::string>{tool + " dns tun0 8.8.8.8 8.8.4.4", tool + " domain tun0 ~.",
                                                   tool + " flush-caches", tool + " revert tun0",
                                                   tool + " flush-caches"}));
    EXPECT_FALSE(exists(config.resolvConf)); // the resolver file is left alone
    links.links.clear();
    // With no tunnel link left there is nowhere to put the servers, which has to be reported as a
    // failure and not pass as done.
    EXPECT_EQ(resolved.setDns({"8.8.8.8"}).exitStatus(), ExitFailed);
}

TEST_F(LinuxNetworkTest, ResolvectlOnlyOnTheGivenLinks)
{
    // Another VPN's tunnel (wg9) next to the caller's (tun0): only the
    // caller's gets servers and is reverted; a link that is gone is skipped.
    config.resolvedMarker = scratch.file("resolved-socket");
    writeFile(config.resolvedMarker, "");
    writeScript(config.resolvectlTool, "exit 0\n");
    LinuxNetwork resolved{exec, links, config};
    links.links = {{"tun0", true}, {"wg9", true}, {"veth0", false}};
    // A link needs both to be named and to be a tunnel: veth0 is named but no tunnel, wg9 is a
    // tunnel but not named.
    ASSERT_TRUE(resolved.setDnsOn({"8.8.8.8"}, {"tun0", "veth0"}).isOk());
    ASSERT_TRUE(resolved.restoreDnsOn({"tun0", "tun5"}, {}).isOk());
    const std::string tool = config.resolvectlTool;
    EXPECT_EQ(exec.runs, (std::vector<std::string>{tool + " dns tun0 8.8.8.8", tool + " domain tun0 ~.",
                                                   tool + " flush-caches", tool + " revert tun0",
                                                   tool + " flush-caches"}));
    // When none of the named links qualifies, setting servers fails, as it does with no tunnel at
    // all.
    EXPECT_EQ(resolved.setDnsOn({"8.8.8.8"}, {"veth0"}).exitStatus(), ExitFailed);
}

TEST_F(LinuxNetworkTest, TunnelRoutesOnlyThroughTheGivenLinksAndNeverABlackhole)
{
    // clearRoute for the caller's tun0: its default via 10.32.1.1 only.
    ASSERT_TRUE(net.clearTunnelRoutesOn({"tun0"}).isOk());
    EXPECT_EQ(deletions(), std::vector<std::string>{"/bin/ip -4 route del 0.0.0.0/0 via 10.32.1.1 dev tun0 metric 50 table main"});
    exec.runs.clear();
    // No listed route uses tun3, so the call succeeds without deleting anything.
    ASSERT_TRUE(net.clearTunnelRoutesOn({"tun3"}).isOk());
    EXPECT_TRUE(deletions().empty());
    // An administrator's blackhole, unreachable and prohibit routes stay.
    exec.runs.clear();
    exec.answer(kList, std::string(kListing) + "blackhole 10.66.0.0/16 \nunreachable default metric 900 \n"
                                               "prohibit 10.66.0.0/16 metric 5 \n");
    ASSERT_TRUE(net.changeRoute(route({"delete", "-net", "10.66.0.0"})).isOk());
    EXPECT_TRUE(deletions().empty());
    ASSERT_TRUE(net.changeRoute(route({"delete", "0.0.0.0"})).isOk());
    // The unreachable line is a default too, and the request does delete defaults, so it is looked
    // for in each command that was run.
    for (const std::string &d : deletions())
        EXPECT_EQ(d.find("unreachable"), std::string::npos) << d;
}

TEST_F(LinuxNetworkTest, ResolverFileWhereSystemdResolvedDoesNotRun)
{
    // No marker file was written, so the backend edits the resolver file itself. restoreDns has to
    // bring the old text back byte for byte.
    writeFile(config.resolvConf, "nameserver 192.0.2.53\n");
    ASSERT_TRUE(net.setDns({"8.8.8.8", "8.8.4.4"}).isOk());
    EXPECT_NE(readFile(config.resolvConf).find("nameserver 8.8.4.4"), std::string::npos);
    ASSERT_TRUE(net.restoreDns().isOk());
    EXPECT_EQ(readFile(config.resolvConf), "nameserver 192.0.2.53\n");
    // This way needs no outside tool, not even to flush a cache.
    EXPECT_EQ(exec.runs.size(), 0u);
}

// One listing line and what parsing it should give. The fields after parsed count only when it is
// true, and their defaults let a row stop early.
struct ParseCase
{
    std::string line;
    bool parsed;
    std::string destination = {};

    int prefix = 0;
    std::string via = {}, dev = {}, metric = {};
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Escaping makes
// the tab of a nexthop line show up as \x09.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << helpertest::printable({c.line}); }

class RouteLineParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(RouteLineParsing, ReadsIpRouteListingLines)
{
    const auto r = LinuxNetwork::parseRouteLine(GetParam().line);
    // Compared before the early return, so a refused row is still checked and a refused line is
    // never dereferenced.
    ASSERT_EQ(r.has_value(), GetParam().parsed);
    if (!r)
        return;
    EXPECT_EQ(r->destination, GetParam().destination);
    EXPECT_EQ(r->prefix, GetParam().prefix);
    EXPECT_EQ(r->via, GetParam().via);
    EXPECT_EQ(r->dev, GetParam().dev);
    EXPECT_EQ(r->metric, GetParam().metric);
}

// In the unreachable row the type word is skipped and the destination read after it. The refused
// rows are a hop line on its own, a prefix above 32, a first word that is neither an address nor a
// known type, and an empty line.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteLineParsing,
    ::testing::Values(ParseCase{"default via 192.0.2.1 dev veth0 ", true, "default", 0, "192.0.2.1", "veth0", ""},
                      ParseCase{"10.0.0.0/8 dev tun0 scope link metric 5", true, "10.0.0.0/8", 8, "", "tun0", "5"},
                      ParseCase{"10.1.2.3 via 10.8.0.1 dev tun0", true, "10.1.2.3", 32, "10.8.0.1", "tun0", ""},
                      ParseCase{"unreachable 10.9.0.0/16", true, "10.9.0.0/16", 16},
                      ParseCase{"\tnexthop via 1.2.3.4 dev x", false},
                      ParseCase{"10.0.0.0/33 dev x", false},
                      ParseCase{"bogus dev x", false},
                      ParseCase{"", false}));

TEST(LinuxNetwork, DeleteArgumentsRefuseListedValuesThatFailTheChecks)
{
    LinuxNetwork::RouteEntry r;
    r.destination = "default";
    r.prefix = 0;
    r.via = "192.0.2.1";
    r.dev = "a b"; // a name the kernel never gives
    EXPECT_FALSE(LinuxNetwork::deleteArguments(r).has_value());
    // The device is made valid again so that the metric alone causes the second refusal.
    r.dev = "eth0";
    r.metric = "1;2";
    EXPECT_FALSE(LinuxNetwork::deleteArguments(r).has_value());
}

class MacNetworkTest : public ::testing::Test
{
protected:
    RecordingExecutor exec;
    MacNetwork net{exec};
};

TEST_F(MacNetworkTest, RouteCommandsAreTheRouteToolWithTheClientsWords)
{
    for (const auto &ops : std::vector<std::vector<std::string>>{{"delete", "-net", "10.0.0.0"},
                                                                 {"delete", "-net", "0.0.0.0"},
                                                                 {"add", "-net", "0.0.0.0", "10.8.0.6", "0.0.0.0"},
                                                                 {"delete", "0.0.0.0"},
                                                                 {"add", "default", "192.168.1.1"}})
        ASSERT_TRUE(net.changeRoute(route(ops)).isOk());
    EXPECT_EQ(exec.runs, (std::vector<std::string>{"/sbin/route delete -net 10.0.0.0", "/sbin/route delete -net 0.0.0.0",
                                                   "/sbin/route add -net 0.0.0.0 10.8.0.6 0.0.0.0",
                                                   "/sbin/route delete 0.0.0.0", "/sbin/route add default 192.168.1.1"}));
}

TEST_F(MacNetworkTest, LinkDownIsIfconfigOnAUtunInterfaceOnly)
{
    EXPECT_TRUE(net.takeLinkDown("utun3").isOk());
    EXPECT_EQ(net.takeLinkDown("en0").exitStatus(), ExitRefused);
    // The name needs a number after utun; the bare word is refused like any other interface, and
    // neither refusal runs a command.
    EXPECT_EQ(net.takeLinkDown("utun").exitStatus(), ExitRefused);
    EXPECT_EQ(exec.runs, std::vector<std::string>{"/sbin/ifconfig utun3 down"});
}

TEST_F(MacNetworkTest, DnsGoesToEveryListedLineThenTheCacheIsFlushed)
{
    exec.answer("/usr/sbin/networksetup -listallnetworkservices",
                "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\nThunderbolt Bridge\n");
    ASSERT_TRUE(net.setDns({"8.8.8.8", "8.8.4.4"}).isOk());
    ASSERT_TRUE(net.restoreDns().isOk());
    const std::string list = "/usr/sbin/networksetup -listallnetworkservices";
    const std::string set = "/usr/sbin/networksetup -setdnsservers ";
    // The service list is read again for the restore and not remembered from setDns. The word
    // empty tells networksetup to clear a service's servers. Each of the two calls flushes the
    // cache once, after its last service.
    EXPECT_EQ(exec.runs,
              (std::vector<std::string>{
                  list, set + "An asterisk (*) denotes that a network service is disabled. 8.8.8.8 8.8.4.4",
                  set + "Wi-Fi 8.8.8.8 8.8.4.4", set + "Thunderbolt Bridge 8.8.8.8 8.8.4.4",
                  "/usr/bin/dscacheutil -flushcache", list,
                  set + "An asterisk (*) denotes that a network service is disabled. empty", set + "Wi-Fi empty",
                  set + "Thunderbolt Bridge empty", "/usr/bin/dscacheutil -flushcache"}));
}

TEST_F(MacNetworkTest, ClearRouteListsOnceAndDeletesOnlyTunnelGatewayDefaults)
{
    exec.answer("/usr/sbin/netstat -rn -f inet", "Routing tables\n\nInternet:\n"
                                                  "Destination        Gateway            Flags   Netif\n"
                                                  "default            192.168.1.1        UGScg   en0\n"
                                                  "default            10.32.7.9          UGScIg  utun3\n"
                                                  "10.32.7.9          10.32.7.10         UH      utun3\n"
                                                  "default            10.32.0.5          UGScIg  utun3\n");
    ASSERT_TRUE(net.clearTunnelRoutes().isOk());
    EXPECT_EQ(exec.runs, (std::vector<std::string>{"/usr/sbin/netstat -rn -f inet",
                                                   "/sbin/route delete -net 0.0.0.0 10.32.7.9 0.0.0.0"}));
}

} // namespace

TEST(ChangeRecordText, KeepsEveryFieldOfALineAndRefusesWhatIsNotARecord)
{
    ChangeRecord record;
    record.tunnel = ChangeRecord::Tunnel{4242, 1234567};
    record.links = {{"tun3", 17}};
    const auto listed = LinuxNetwork::parseRouteLine("default via 192.0.2.9 dev veth0 proto static scope link src 192.0.2.2 metric 300 onlink");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->onlink);
    RouteLine removed = *listed;
    // The listing text has no interface index, so one is set by hand to see that it survives
    // encoding and decoding.
    removed.devIndex = 5;
    record.removed = {removed};
    record.added = {*LinuxNetwork::parseRouteLine("10.1.2.3 dev tun3 scope link")};
    record.added[0].devIndex = 17;
    record.dnsLinks = {{"tun3", 17}};
    const auto back = ChangeRecord::decode(record.encode());
    ASSERT_TRUE(back);
    // Comparing the encoded text also covers the fields that are not compared one by one below.
    EXPECT_EQ(back->encode(), record.encode());
    EXPECT_TRUE(back->removed[0] == removed);
    EXPECT_TRUE(back->added[0] == record.added[0]);
    EXPECT_TRUE(back->holds({"tun3", 17}));
    EXPECT_FALSE(back->holds({"tun3", 18})); // a later link with the name
    const auto args = LinuxNetwork::addArguments(removed);
    ASSERT_TRUE(args);
    EXPECT_EQ(joined(*args), "-4 route add 0.0.0.0/0 via 192.0.2.9 dev veth0 metric 300 proto static scope link src "
                             "192.0.2.2 onlink table main");
    // The first three have the right opening line, so it is the entry after it that gets refused:
    // a device name with a slash, a protocol with a semicolon, a tunnel with one number where two
    // belong. The last fails on its opening line.
    for (const std::string &bad : {std::string("velto-changes 1\nadded dest=default dev=a/b index=1\n"),
                                   std::string("velto-changes 1\nremoved dest=default proto=a;b\n"),
                                   std::string("velto-changes 1\ntunnel 1\n"), std::string("other\n")})
        EXPECT_FALSE(ChangeRecord::decode(bad).has_value()) << printable({bad});
}

// A multipath route is read with every hop, and written back (or deleted)
// with every hop; a route over a nexthop object by its object; a route
// through an IPv6 gateway with it.
TEST(LinuxNetwork, MultipathRoutesAreReadAndWrittenWhole)
{
    // Nine lines give four routes. The first takes the two hops below it. The bogus line ends that
    // route, so the hop through stray is dropped and not added to the first. The nhid 9 line, the
    // IPv6 gateway line and the nhid 7 line are the other three.
    const std::vector<std::string> listing{"default proto static metric 100 ",
                                           "\tnexthop via 192.0.2.1 dev veth0 weight 1 ",
                                           "\tnexthop via 198.51.100.1 dev up+link weight 3 onlink dead ",
                                           "bogus 10.0.0.0/24 ",
                                           "\tnexthop via 192.0.2.9 dev stray weight 1 ",
                                           "default nhid 9 metric 5 ",
                                           "\tnexthop via 192.0.2.1 dev veth0 weight 1 ",
                                           "10.3.0.0/16 via inet6 fe80::1 dev veth0 ",
                                           "10.1.0.0/16 nhid 7 via 192.0.2.1 dev veth0 "};
    const auto routes = LinuxNetwork::parseRouteListing(listing);
    ASSERT_EQ(routes.size(), 4u); // the hop under a line that is no route belongs to none
    const RouteLine &multi = routes[0];
    EXPECT_EQ(multi.prefix, 0);
    // The gateways and devices of a multipath route sit in its hops, and its own fields stay
    // empty.
    EXPECT_TRUE(multi.via.empty() && multi.dev.empty());
    ASSERT_EQ(multi.nexthops.size(), 2u);
    // The 0 is the interface index, which a listing does not give. The word dead is a passing
    // state and is not kept, so it cannot get into the commands below.
    EXPECT_EQ(multi.nexthops[1], (NextHop{"198.51.100.1", "up+link", 0, 3, true}));
    EXPECT_EQ(joined(*LinuxNetwork::addArguments(multi)),
              "-4 route add 0.0.0.0/0 metric 100 proto static table main nexthop via 192.0.2.1 dev veth0 weight 1 "
              "nexthop via 198.51.100.1 dev up+link weight 3 onlink");
    EXPECT_EQ(joined(*LinuxNetwork::deleteArguments(multi)),
              "-4 route del 0.0.0.0/0 metric 100 proto static table main nexthop via 192.0.2.1 dev veth0 weight 1 "
              "nexthop via 198.51.100.1 dev up+link weight 3 onlink");
    // The nexthop object already holds the gateway and device, so the command names the object and
    // leaves out the hop listed under it.
    EXPECT_EQ(joined(*LinuxNetwork::addArguments(routes[1])), "-4 route add 0.0.0.0/0 nhid 9 metric 5 table main");
    EXPECT_EQ(joined(*LinuxNetwork::addArguments(routes[2])), "-4 route add 10.3.0.0/16 via inet6 fe80::1 dev veth0 table main");
    // Here the gateway stood on the same line as nhid 7, and it is left out all the same.
    EXPECT_EQ(joined(*LinuxNetwork::deleteArguments(routes[3])), "-4 route del 10.1.0.0/16 nhid 7 table main");

    // Lines differ when a hop does.
    RouteLine other = multi;
    // Name, gateway and weight stay equal; the index alone has to make the routes differ.
    other.nexthops[1].devIndex = 12;
    EXPECT_FALSE(other == multi);
}

// The helper's own routes go in and out in one ip run that carries on past
// a refused line: added beside the others of their destination (as OpenVPN
// adds routes), deleted by every field, their protocol number included. A
// word ip would read differently in a batch (a link named with '#' or a
// quote) takes one run per route instead.
TEST_F(LinuxNetworkTest, OwnRoutesGoInAndOutInOneRun)
{
    RouteLine intoTunnel;
    intoTunnel.address = 0x0A140000;
    intoTunnel.prefix = 16;
    intoTunnel.dev = "tun7";
    intoTunnel.proto = kOwnRouteProtocol;
    intoTunnel.scope = "link";
    RouteLine beside;
    beside.address = 0;
    beside.prefix = 0;
    beside.via = "192.0.2.1";
    beside.dev = "veth0";
    beside.proto = kOwnRouteProtocol;
    ASSERT_TRUE(net.addRoutesBeside({intoTunnel, beside}).isOk());
    ASSERT_TRUE(net.deleteRouteLines({intoTunnel, beside}).isOk());
    // The log shows the argv, then the batch text given as input, one route per line. prepend puts
    // a route in beside one with the same destination and metric, where add would be refused
    // because it exists. The scope is part of the add and is left out of the delete.
    EXPECT_EQ(deletions(),
              (std::vector<std::string>{
                  config.ipTool + " -4 -force -batch - < route prepend 10.20.0.0/16 dev tun7 proto 157 scope link table main\n"
                                  "route prepend 0.0.0.0/0 via 192.0.2.1 dev veth0 proto 157 table main\n",
                  config.ipTool + " -4 -force -batch - < route del 10.20.0.0/16 dev tun7 proto 157 table main\n"
                                  "route del 0.0.0.0/0 via 192.0.2.1 dev veth0 proto 157 table main\n"}));

    exec.runs.clear();
    for (const std::string odd : {"lan#0", "lan\"0", "lan'0", "lan\\0"}) {
        SCOPED_TRACE(odd);
        beside.dev = odd;
        ASSERT_TRUE(net.addRoutesBeside({intoTunnel, beside}).isOk());
        // One such name takes the whole call off the batch: the tun7 route, harmless by itself,
        // also gets its own run, and the order stays the same.
        EXPECT_EQ(deletions(), (std::vector<std::string>{
                                   config.ipTool + " -4 route prepend 10.20.0.0/16 dev tun7 proto 157 scope link table main",
                                   config.ipTool + " -4 route prepend 0.0.0.0/0 via 192.0.2.1 dev " + odd
                                       + " proto 157 table main"}));
        exec.runs.clear();
    }
}

// A runner that sets its link down and up again as the tunnel opens takes
// the routes through it along: the start puts them in again, and the record
// holds every planned line whatever stood at one moment.
TEST(ChangeRecordRoutes, LinesALinkFlapTakesGoInAgainAndStayRecorded)
{
    // Reports success even when the added lines are lost, so the code under test can find out only
    // by reading the table again through routeLines.
    struct FlappingNetwork : FakeNetwork
    {
        std::vector<RouteLine> table;
        int flapsLeft = 0; // adds whose lines the link's flap takes at once
        int adds = 0;
        std::optional<std::vector<RouteLine>> routeLines() override { return table; }
        HelperResult addRoutesBeside(const std::vector<RouteLine> &routes) override
        {
            ++adds;
            if (flapsLeft > 0) {
                --flapsLeft;
                return HelperResult::ok();
            }
            table.insert(table.end(), routes.begin(), routes.end());
            return HelperResult::ok();
        }
    };
    RouteLine a = *LinuxNetwork::parseRouteLine("10.20.0.0/16 dev tun7 proto 157 scope link");
    RouteLine b = *LinuxNetwork::parseRouteLine("10.67.0.0/16 dev tun7 proto 157 scope link");
    a.devIndex = b.devIndex = 9;
    // With 3, the first three adds leave the table empty and the fourth one stays, which makes
    // four adds. With 0, a single add is enough.
    for (const int flaps : {0, 1, 3}) {
        SCOPED_TRACE(flaps);
        FlappingNetwork net;
        net.flapsLeft = flaps;
        ChangeRecord record;
        int saves = 0;
        ASSERT_TRUE(record.addRunnerRoutes(net, {a, b}, [&] {
            ++saves;
            return HelperResult::ok();
        }).isOk());
        EXPECT_EQ(net.adds, flaps + 1);
        // Exactly two lines: adding stops once the planned routes are seen in the table, so none
        // goes in twice.
        EXPECT_EQ(net.table.size(), 2u);
        ASSERT_EQ(record.runnerRoutes.size(), 2u);
        EXPECT_TRUE(record.runnerRoutes[0] == a && record.runnerRoutes[1] == b);
        EXPECT_GE(saves, 1); // on record before any went in
    }
}

// Records that are damaged or hold what the kernel allows are never a
// reason to throw: a number beyond its type, a field out of place is no
// record; a link name the kernel allows is read.
TEST(ChangeRecordText, ReadsEveryLineTheKernelAllowsAndNeverThrows)
{
    ChangeRecord record;
    record.tunnel = ChangeRecord::Tunnel{4242, 1234567};
    record.links = {{"up+link", 17}};
    // The three lines form one route with two hops, which front() takes out. The second hop's
    // device starts with a dash, a name that could be mistaken for an option.
    RouteLine multi = LinuxNetwork::parseRouteListing({"default proto static metric 100 ",
                                                       "\tnexthop via 192.0.2.1 dev veth0 weight 1 ",
                                                       "\tnexthop via 198.51.100.1 dev -x weight 3 onlink "})
                          .front();
    multi.nexthops[0].devIndex = 3;
    multi.nexthops[1].devIndex = 4;
    record.removed = {multi};
    RouteLine runner = *LinuxNetwork::parseRouteLine("10.55.0.0/16 via 192.0.2.1 dev lan0");
    runner.devIndex = 2;
    record.runnerRoutes = {runner, *LinuxNetwork::parseRouteLine("10.3.0.0/16 via fe80::1 dev veth0")};
    const auto back = ChangeRecord::decode(record.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->encode(), record.encode());
    EXPECT_TRUE(back->removed[0] == multi);
    EXPECT_TRUE(back->runnerRoutes[0] == runner);
    EXPECT_TRUE(back->holds({"up+link", 17}));

    // Among these, 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit index can
    // hold, and the 21-digit number does not fit in 64 bits either. One row puts metric after a
    // nexthop, where route fields no longer belong. The last device name has 16 characters, one
    // above the 15 that Linux allows.
    for (const std::string &bad :
         {std::string("tunnel 9999999999 1\n"), std::string("tunnel 1 999999999999999999999\n"),
          std::string("link tun0 9999999999\n"), std::string("dns tun0 4294967296\n"),
          std::string("added dest=default dev=tun0 index=9999999999\n"),
          std::string("runner dest=10.0.0.0/9999999999 dev=tun0\n"),
          std::string("removed dest=default nexthop=9999999999 via=192.0.2.1\n"),
          std::string("removed dest=default nexthop=257 via=192.0.2.1\n"),
          std::string("removed dest=default metric=99999999999\n"),
          std::string("removed dest=default nexthop=1 via=192.0.2.1 metric=5\n"),
          std::string("added dest=default dev=abcdefghijklmnop index=1\n")}) {
        SCOPED_TRACE(printable({bad}));
        std::optional<ChangeRecord> decoded;
        // The valid opening line is put in front so that the entry itself is what gets refused. A
        // throw would leave decoded empty and satisfy the next check, so both checks are needed.
        EXPECT_NO_THROW(decoded = ChangeRecord::decode("velto-changes 1\n" + bad));
        EXPECT_FALSE(decoded.has_value());
    }
}
