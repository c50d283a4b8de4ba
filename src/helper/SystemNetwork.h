#pragma once

#include "HelperResult.h"
#include "LinkQuery.h"
#include "Operands.h"
#include "RouteRequest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zkhelper {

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
    virtual HelperResult restoreDnsOn(const std::vector<std::string> &) { return restoreDns(); }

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
    // The next hops of the default routes that do not go through a TUN/TAP
    // interface (those a tunnel's default route replaces).
    virtual std::vector<std::string> defaultGateways() { return {}; }
    // Every IPv4 address of every interface.
    virtual std::vector<InterfaceAddress> interfaceAddresses() { return {}; }
    // The destinations (network and prefix) of the main table's routes.
    virtual std::vector<Ipv4Net> routedNetworks() { return {}; }
};

} // namespace zkhelper
