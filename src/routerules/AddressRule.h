#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace addressrule {

// An IPv4 or IPv6 network: the address as written (host bits kept) and its
// prefix length.
struct IpNet
{
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // network byte order; IPv4 in the first four
    int prefix = 32;

    // "a.b.c.d", "a.b.c.d/n", "x:y::z" or "x:y::z/n" (no prefix: a host).
    static std::optional<IpNet> parse(std::string_view text);
    static IpNet v4(std::uint32_t hostOrder, int prefix);
    std::string text() const; // address/prefix
    // True when every address of other lies inside this network.
    bool contains(const IpNet &other) const;
    bool overlaps(const IpNet &other) const { return contains(other) || other.contains(*this); }
    bool operator==(const IpNet &other) const = default;
};

// What the machine has that a tunnel's address must keep clear of.
struct MachineState
{
    struct LinkNet
    {
        std::string link; // interface name ("" when a route names none)
        IpNet net;
        bool peer = false; // the far end of a point-to-point address
        bool operator==(const LinkNet &other) const = default;
    };
    std::vector<LinkNet> addresses; // every address of every interface, with its prefix
    std::vector<LinkNet> routes;    // every route of every table, the default routes left out
    // Every route of every table once for each link it leaves by, default
    // routes (prefix 0) and the kernel's own routes included.
    std::vector<LinkNet> linkRoutes;
    std::vector<LinkNet> gateways;  // every next hop of those routes and of the default routes (as hosts)
    std::vector<IpNet> resolvers;   // the name servers of the resolver files (as hosts)
};

// The one rule for the address of every tunnel the helper runs (the
// address an OpenVPN server pushes, IPv4 or IPv6, for the runner's whole
// life; the address the tunnel runner's configuration names): it lies in a
// private range (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7), and its
// network holds no address, network or route of the machine beyond the
// tunnel's own link, none of its gateways or resolvers, and none of the DNS
// servers the helper gives the system.
class AddressRule
{
public:
    // The machine as the kernel has it now: interface addresses, the routes
    // of every table (IPv4 and IPv6) with their next hops, and the name
    // servers of the given resolver files (a missing file names none). The
    // addresses and routes are of one moment, never half before and half
    // after a change: while the machine changes, the reading is made again
    // until one is made without a change, for up to settle. A query that
    // fails is a failure (nullopt, why), never an empty machine; so is a
    // machine that did not hold still for a reading within settle, which
    // alone sets *unsettled (false otherwise).
    static std::optional<MachineState> readMachine(const std::vector<std::string> &resolverFiles, std::string *why,
                                                   std::chrono::milliseconds settle = std::chrono::seconds(1),
                                                   bool *unsettled = nullptr);

    // Why net (an address with its prefix, or with peer set the far end of
    // a point-to-point address) may not be an address of the tunnel link
    // ownLink; "" when it may. Whatever is on ownLink itself is the
    // tunnel's own and left out.
    static std::string problem(const IpNet &net, bool peer, const MachineState &machine, const std::string &ownLink,
                               const std::vector<std::string> &dnsServers);

    // The first problem of any address link has, or "". The kernel's own
    // IPv6 link-local address (fe80::/10, /64 or longer, not a peer) is
    // left out; a shorter link-local address keeps to the rule as any.
    static std::string linkProblem(const std::string &link, const MachineState &machine,
                                   const std::vector<std::string> &dnsServers);

    // Why a route that leaves by the tunnel link breaks the rule, or "": a
    // route on a tunnel's link must lie inside one of the link's own address
    // networks (the kernel's routes of its addresses; a link-local address
    // gives none), be a multicast or IPv6 link-local route (the kernel's
    // own), or be one of allowed (the networks of the tunnel's own route
    // lines, the routes the helper added to it). Anything else (a router
    // advertisement's on-link prefix or default router, a route a server
    // pushed) would take traffic of the machine into the tunnel.
    static std::string linkRouteProblem(const std::string &link, const MachineState &machine,
                                        const std::vector<IpNet> &allowed);

    // Before a tunnel's link comes up: the kernel takes no router
    // advertisement on it (accept_ra 0) and makes no address from one
    // (autoconf 0), so that a server can neither route the machine's IPv6
    // traffic into its tunnel nor give the link an address of its choice.
    // A kernel without IPv6 has nothing to set. False (why) when a setting
    // cannot be made.
    static bool refuseRouterAdvertisements(const std::string &link, std::string *why);

    // The DNS servers the helper gives the system (setDNS).
    static const std::vector<std::string> &helperDnsServers();

    // The resolver files that name the machine's name servers: the given
    // one and systemd-resolved's list of its upstream servers.
    static std::vector<std::string> resolverFiles(const std::string &resolvConf);

    // Whether link has an address at all, beside IPv6 link-local ones.
    static bool hasAddress(const std::string &link, const MachineState &machine);
};

} // namespace addressrule
