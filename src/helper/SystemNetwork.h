#pragma once

#include "HelperResult.h"
#include "LinkQuery.h"
#include "Operands.h"
#include "RouteRequest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zkhelper {

// The protocol number (rtm_protocol) every route the helper adds carries,
// as the system lists it: a route of another program never has it, so the
// helper takes away only routes it made itself.
inline constexpr char kOwnRouteProtocol[] = "157";

// One next hop of a multipath route, as the system lists it.
struct NextHop
{
    std::string via; // IPv4, or IPv6 for a route through an IPv6 gateway
    std::string dev;
    int devIndex = 0; // the interface index of dev when listed
    int weight = 1;   // 1 to 256
    bool onlink = false;
    bool operator==(const NextHop &) const = default;
};

// One IPv4 route of the main table, whole, as the system lists it.
struct RouteLine
{
    std::string type;        // "" for unicast, else blackhole, unreachable, ...
    std::string destination; // as listed ("default" or "a.b.c.d[/n]")
    std::uint32_t address = 0;
    int prefix = 32;
    std::string via, dev, metric, proto, scope, src;
    bool onlink = false;
    int devIndex = 0; // the interface index of dev when listed
    std::string nhid; // the kernel's nexthop object the route uses, "" for none
    std::vector<NextHop> nexthops; // every hop of a multipath route (none for one hop)

    // The same route: every field but the destination's spelling.
    bool operator==(const RouteLine &o) const
    {
        return type == o.type && address == o.address && prefix == o.prefix && via == o.via && dev == o.dev
            && metric == o.metric && proto == o.proto && scope == o.scope && src == o.src && onlink == o.onlink
            && devIndex == o.devIndex && nhid == o.nhid && nexthops == o.nexthops;
    }
    // Whether every link the route leaves by is still the one listed
    // (index of), so a later link that took a name is never taken for it.
    template<typename IndexOf>
    bool onItsLinks(IndexOf indexOf) const
    {
        if (!dev.empty() && indexOf(dev) != devIndex)
            return false;
        for (const NextHop &h : nexthops) {
            if (!h.dev.empty() && indexOf(h.dev) != h.devIndex)
                return false;
        }
        return true;
    }
};

// The system changes behind the helper's route, link and DNS commands. The
// Linux backend works through iproute2 and resolv.conf (or resolvectl); the
// macOS backend runs the route, ifconfig, netstat, networksetup and
// dscacheutil command lines. Operands reach a backend only after they have
// been checked. A backend answers refused when it will not act at all
// (nothing changed), failed when a step went wrong.
class SystemNetwork
{
public:
    virtual ~SystemNetwork() = default;

    virtual HelperResult changeRoute(const RouteRequest &request) = 0;

    // Takes the tunnel interface down. Only a tunnel interface is accepted;
    // an interface that no longer exists is already down.
    virtual HelperResult takeLinkDown(const std::string &interfaceName) = 0;

    // Removes the default routes through the tunnel's gateways 10.32.B.C
    // (B and C in 1..255) and no other route.
    virtual HelperResult clearTunnelRoutes() = 0;

    virtual HelperResult setDns(const std::vector<std::string> &servers) = 0;

    // Undoes setDns: the resolver settings as they were before it.
    virtual HelperResult restoreDns() = 0;

    // The same, limited to the given tunnel links where DNS is set per link
    // (systemd-resolved): setDnsOn gives the servers to those links only,
    // restoreDnsOn reverts those links only. The resolver file is one for
    // the machine and is handled as by setDns and restoreDns.
    virtual HelperResult setDnsOn(const std::vector<std::string> &servers, const std::vector<std::string> &)
    {
        return setDns(servers);
    }
    // tunnelUsers: the callers whose tunnel runs now; the resolver file's
    // record is restored by its owner, or by anyone once the owner has no
    // tunnel.
    virtual HelperResult restoreDnsOn(const std::vector<std::string> &, const std::vector<unsigned> &)
    {
        return restoreDns();
    }

    // clearTunnelRoutes limited to default routes through the given links.
    virtual HelperResult clearTunnelRoutesOn(const std::vector<std::string> &links)
    {
        return links.empty() ? HelperResult::ok() : clearTunnelRoutes();
    }

    // What the helper asks of the network before it lets a caller act.
    // The networks of the machine's own interface addresses.
    virtual std::vector<Ipv4Net> connectedNetworks() { return {}; }
    // The interface that carries an address, or "".
    virtual std::string interfaceWithAddress(std::uint32_t) { return {}; }
    // Whether an interface of that name exists.
    virtual bool hasLink(const std::string &) { return false; }
    // Every IPv4 address of every interface.
    virtual std::vector<InterfaceAddress> interfaceAddresses() { return {}; }
    // The interface index of a link, 0 when there is none of that name.
    virtual int linkIndex(const std::string &) { return 0; }

    // The main table's IPv4 routes, whole (a multipath route with every
    // hop); nothing when they cannot be listed (a failed or killed query is
    // never "no routes").
    virtual std::optional<std::vector<RouteLine>> routeLines() { return std::nullopt; }
    // Deletes exactly that route; adds exactly that route (unicast only).
    virtual HelperResult deleteRouteLine(const RouteLine &) { return HelperResult::refused("routes not listed here"); }
    virtual HelperResult addRouteLine(const RouteLine &) { return HelperResult::refused("routes not listed here"); }
    // Adds each route beside the others of its destination, as OpenVPN adds
    // its route lines (only a route the same in every field refuses it),
    // all in one go; a route the kernel refuses is skipped. Which went in,
    // the listing tells.
    virtual HelperResult addRoutesBeside(const std::vector<RouteLine> &routes)
    {
        HelperResult result = HelperResult::ok();
        for (const RouteLine &r : routes)
            result.keepFirstFailure(addRouteLine(r));
        return result;
    }
    // Deletes exactly those routes, in one go; one that is not there is skipped.
    virtual HelperResult deleteRouteLines(const std::vector<RouteLine> &routes)
    {
        HelperResult result = HelperResult::ok();
        for (const RouteLine &r : routes)
            result.keepFirstFailure(deleteRouteLine(r));
        return result;
    }
};

} // namespace zkhelper
