#pragma once

#include "CommandExecutor.h"
#include "SystemNetwork.h"

namespace zkhelper {

// The macOS system-network layer: the command lines of route, ifconfig,
// netstat, networksetup and dscacheutil, each run directly (no shell) through
// the executor. Built and tested here as data; the Linux backend is the one
// the helper uses on Linux.
class MacNetwork : public SystemNetwork
{
public:
    explicit MacNetwork(CommandExecutor &executor);

    // "/sbin/route" with the request's operands.
    HelperResult changeRoute(const RouteRequest &request) override;
    // "/sbin/ifconfig" <utunN> "down"; only utun interfaces.
    HelperResult takeLinkDown(const std::string &interfaceName) override;
    // The IPv4 routing table once ("/usr/sbin/netstat -rn -f inet"), then
    // "/sbin/route delete -net 0.0.0.0 <gateway> 0.0.0.0" for each default
    // route through 10.32.B.C.
    HelperResult clearTunnelRoutes() override;
    // "networksetup -listallnetworkservices", then for every listed line
    // "networksetup -setdnsservers <line> <servers...>" (a line that names no
    // service is refused by networksetup and skipped), then the cache flush.
    HelperResult setDns(const std::vector<std::string> &servers) override;
    // The same with the single server word "empty".
    HelperResult restoreDns() override;

private:
    HelperResult setServers(const std::vector<std::string> &servers);

    CommandExecutor &m_executor;
};

} // namespace zkhelper
