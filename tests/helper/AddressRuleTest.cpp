// The address rule on machines described by hand: what a tunnel's link may
// hold and route. The kernel's side (readMachine) is tried as root in
// HelperRootTest.

#include "AddressRule.h"

#include <algorithm>
#include <gtest/gtest.h>

using addressrule::AddressRule;
using addressrule::IpNet;
using addressrule::MachineState;

namespace {

IpNet net(const char *text)
{
    const auto n = IpNet::parse(text);
    EXPECT_TRUE(n) << text;
    return n.value_or(IpNet{});
}

// A machine with a LAN on eth0 and the tunnel's link tun0 holding the
// given addresses; the kernel's prefix route of each address leaves by
// tun0, as the kernel makes it.
MachineState machineWith(const std::vector<const char *> &tunnelAddresses)
{
    MachineState m;
    m.addresses.push_back({"eth0", net("192.168.1.10/24"), false});
    m.addresses.push_back({"eth0", net("fe80::a/64"), false});
    m.routes.push_back({"eth0", net("192.168.1.0/24"), false});
    m.linkRoutes.push_back({"eth0", net("192.168.1.0/24"), false});
    m.linkRoutes.push_back({"eth0", net("0.0.0.0/0"), false});
    m.gateways.push_back({"eth0", net("192.168.1.1"), false});
    for (const char *text : tunnelAddresses) {
        IpNet a = net(text);
        m.addresses.push_back({"tun0", a, false});
        IpNet routed = a;
        for (int i = 0; i < 16; ++i) {
            const int keep = std::clamp(a.prefix - i * 8, 0, 8);
            routed.bytes[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(keep == 0 ? 0 : 0xFF << (8 - keep));
        }
        m.linkRoutes.push_back({"tun0", routed, false});
        if (routed.prefix > 0)
            m.routes.push_back({"tun0", routed, false});
    }
    return m;
}

// An IPv6 link-local address is the kernel's own only at the length the
// kernel gives one (/64) or longer: a shorter one covers more than the
// link, up to every address (fe80::1:0/0), and is a server's address like
// any other. A link-local network is never the link's own network for its
// routes.
TEST(AddressRule, OnlyAKernelShapedLinkLocalAddressIsExempt)
{
    const struct
    {
        const char *address;
        bool found;
    } rows[] = {
        {"fe80::1/64", false},    {"fe80::1/128", false}, {"fe80::1234:5678:9abc:def0/64", false},
        {"fe80::1/10", true},     {"fe80::1:0/0", true},  {"fe80::/1", true},
        {"fe80::1/63", true},     {"febf::1/16", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.address);
        const MachineState m = machineWith({"10.9.0.6/24", row.address});
        EXPECT_EQ(AddressRule::linkProblem("tun0", m, AddressRule::helperDnsServers()).empty(), !row.found);
        // A link-local address alone is no address of the tunnel's, whatever its length.
        EXPECT_FALSE(AddressRule::hasAddress("tun0", machineWith({row.address})));
    }
    // The peer end of a point-to-point address is never exempt.
    MachineState peer = machineWith({"10.9.0.6/24"});
    peer.addresses.push_back({"tun0", net("fe80::2"), true});
    EXPECT_FALSE(AddressRule::linkProblem("tun0", peer, {}).empty());
}

TEST(AddressRule, ALinkLocalNetworkIsNeverTheLinksOwnForItsRoutes)
{
    const struct
    {
        const char *name;
        std::vector<const char *> addresses;
        const char *route;
        bool found;
    } rows[] = {
        {"the default route beside fe80::1:0/0", {"10.9.0.6/24", "fe80::1:0/0"}, "::/0", true},
        {"2000::/3 beside fe80::1:0/0", {"fe80::1:0/0"}, "2000::/3", true},
        {"8000::/1 beside fe80::/1", {"fe80::/1"}, "8000::/1", true},
        {"the network of its own private address", {"fd09::6/64", "fe80::1/10"}, "fd09::/64", false},
        {"the kernel's link-local route", {"fe80::1/64"}, "fe80::/64", false},
        {"the kernel's multicast route", {"fe80::1/64"}, "ff00::/8", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        MachineState m = machineWith(row.addresses);
        m.linkRoutes.push_back({"tun0", net(row.route), false});
        EXPECT_EQ(AddressRule::linkRouteProblem("tun0", m, {}).empty(), !row.found);
    }
    // The route a short link-local address makes the kernel add is itself found.
    EXPECT_NE(AddressRule::linkRouteProblem("tun0", machineWith({"fe80::1:0/0"}), {}).find("::/0"), std::string::npos);
    // The tunnel's own route lines stay allowed.
    MachineState lines = machineWith({"10.9.0.6/24", "fe80::1/64"});
    lines.linkRoutes.push_back({"tun0", net("0.0.0.0/0"), false});
    EXPECT_TRUE(AddressRule::linkRouteProblem("tun0", lines, {net("0.0.0.0/0")}).empty());
}

} // namespace
