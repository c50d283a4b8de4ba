#pragma once

#include "CommandExecutor.h"
#include "HelperConfig.h"
#include "LinkQuery.h"
#include "SystemNetwork.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zkhelper {

// The Linux system-network layer: routes and links through iproute2, DNS
// through resolv.conf (ResolvConfStore) or, where systemd-resolved runs,
// through resolvectl on the tunnel interfaces.
//
// Route shapes (RouteRequest) on Linux, all in the main table, IPv4:
//   delete -net N     every route to network N with the prefix the route tool
//                     gives N written without a mask (trailing zero octets:
//                     10.0.0.0 is /8, 10.20.0.0 is /16), except the kernel's
//                     own routes of local subnets; for 0.0.0.0 the default
//                     routes (prefix 0)
//   delete 0.0.0.0    every default route
// A blackhole, unreachable, prohibit or throw route is never deleted: the
// helper and its runners make none.
//   add -net 0.0.0.0 A 0.0.0.0
//                     "ip route add default dev IF" when A is an address of
//                     interface IF (the tunnel's own address), else
//                     "ip route add default via A"
//   add default G     "ip route add default via G"
class LinuxNetwork : public SystemNetwork
{
public:
    LinuxNetwork(CommandExecutor &executor, LinkQuery &links, HelperConfig config);

    HelperResult changeRoute(const RouteRequest &request) override;
    HelperResult takeLinkDown(const std::string &interfaceName) override;
    HelperResult clearTunnelRoutes() override;
    HelperResult setDns(const std::vector<std::string> &servers) override;
    HelperResult restoreDns() override;
    HelperResult setDnsOn(const std::vector<std::string> &servers, const std::vector<std::string> &links) override;
    HelperResult restoreDnsOn(const std::vector<std::string> &links, const std::vector<unsigned> &tunnelUsers) override;
    HelperResult clearTunnelRoutesOn(const std::vector<std::string> &links) override;
    std::vector<InterfaceAddress> interfaceAddresses() override;
    std::vector<Ipv4Net> connectedNetworks() override;
    std::string interfaceWithAddress(std::uint32_t hostOrder) override;
    bool hasLink(const std::string &name) override;
    int linkIndex(const std::string &name) override;
    std::optional<std::vector<RouteLine>> routeLines() override;
    HelperResult deleteRouteLine(const RouteLine &route) override;
    HelperResult addRouteLine(const RouteLine &route) override;
    HelperResult addRoutesBeside(const std::vector<RouteLine> &routes) override;
    HelperResult deleteRouteLines(const std::vector<RouteLine> &routes) override;

    // One route of "ip -4 route show table main" (its interface index not
    // filled in), from its first line; one hop of a multipath route from a
    // "nexthop" line below it; and the routes of a whole listing, each with
    // its hops.
    using RouteEntry = RouteLine;
    static std::optional<RouteEntry> parseRouteLine(const std::string &line);
    static std::optional<NextHop> parseNextHopLine(const std::string &line);
    static std::vector<RouteEntry> parseRouteListing(const std::vector<std::string> &lines);
    // The ip arguments that delete exactly that route, or nothing when a
    // listed value does not pass the operand checks.
    static std::optional<std::vector<std::string>> deleteArguments(const RouteEntry &route);
    // The ip arguments that add exactly that unicast route (every hop of a
    // multipath route, or its nexthop object), or nothing when a value does
    // not pass the operand checks.
    static std::optional<std::vector<std::string>> addArguments(const RouteEntry &route);
    // The lines of one "ip -batch" run for the commands (each an argument
    // vector without ip's options), or nothing when a word could be read
    // differently there (a quote, '#', '\\' or a blank).
    static std::optional<std::string> batchText(const std::vector<std::vector<std::string>> &commands);

private:
    HelperResult deleteRoutes(const std::function<bool(const RouteEntry &)> &matches);
    HelperResult runIp(const std::vector<std::string> &args, CommandResult *out = nullptr);
    // Runs the route commands (each "route <verb> ..."): in one ip run that
    // carries on past a refused one, or one run each where a word cannot go
    // into a batch. Failed only when ip could not run.
    HelperResult runRouteBatch(const std::vector<std::vector<std::string>> &commands);
    // Adds (beside the others of their destination) or deletes exactly those routes.
    HelperResult runRouteLines(const std::vector<RouteLine> &routes, bool add);
    bool resolvedRuns() const;
    HelperResult runResolvectl(const std::vector<std::string> &args);

    CommandExecutor &m_executor;
    LinkQuery &m_links;
    HelperConfig m_config;
};

} // namespace zkhelper
