/*
 * Turns each network request into runs of the system's command-line tools, handing every argument
 * over as a separate vector element. A route or link change is a single command whose failure text
 * becomes the result. Clearing tunnel routes and changing DNS work in two steps: list what exists,
 * then act on each line of the listing. Nothing is remembered between calls, so restoring DNS
 * clears the configured servers and does not bring back earlier ones. The executor is held by
 * reference and must outlive this object.
 */
#include "MacNetwork.h"

#include "Operands.h"

#include <algorithm>
#include <sstream>

namespace zkhelper {

namespace {
const char kRoute[] = "/sbin/route";
const char kIfconfig[] = "/sbin/ifconfig";
const char kNetstat[] = "/usr/sbin/netstat";
const char kNetworksetup[] = "/usr/sbin/networksetup";
const char kDscacheutil[] = "/usr/bin/dscacheutil";
} // namespace

MacNetwork::MacNetwork(CommandExecutor &executor) : m_executor(executor) {}

HelperResult MacNetwork::changeRoute(const RouteRequest &request)
{
    std::vector<std::string> argv{kRoute};
    // The request must yield at least one operand, because the failure text names the first.
    const auto ops = request.operands();
    argv.insert(argv.end(), ops.begin(), ops.end());
    const CommandResult r = m_executor.run(argv);
    if (!r.succeeded())
        return HelperResult::failed("route " + ops.front() + " failed: " + r.failureText());
    return HelperResult::ok();
}

HelperResult MacNetwork::takeLinkDown(const std::string &interfaceName)
{
    // Accepts "utun" plus one to four digits: utun0 and utun9999 pass, while a bare "utun" or en0
    // is refused before any command runs.
    const bool utun = interfaceName.size() > 4 && interfaceName.size() <= 8 && interfaceName.rfind("utun", 0) == 0
        && std::all_of(interfaceName.begin() + 4, interfaceName.end(), ::isdigit);
    if (!utun)
        return HelperResult::refused("not a tunnel interface: " + interfaceName);
    const CommandResult r = m_executor.run({kIfconfig, interfaceName, "down"});
    if (!r.succeeded())
        return HelperResult::failed("ifconfig failed: " + r.failureText());
    return HelperResult::ok();
}

HelperResult MacNetwork::clearTunnelRoutes()
{
    const CommandResult listing = m_executor.run({kNetstat, "-rn", "-f", "inet"});
    if (!listing.succeeded())
        return HelperResult::failed("netstat failed: " + listing.failureText());
    HelperResult result = HelperResult::ok();
    for (const std::string &line : listing.output) {
        std::istringstream in(line);
        std::string destination, gateway;
        // This also drops titles, column headings and blank lines, as their first word is not a
        // default destination.
        if (!(in >> destination >> gateway) || (destination != "default" && destination != "0.0.0.0"))
            continue;
        // A default route may show a non-address gateway such as link#12, which fails to parse and
        // is left alone.
        const auto gw = Operands::parseIPv4(gateway);
        if (!gw || !Operands::isTunnelGateway(*gw))
            continue;
        // Naming the gateway limits the delete to the tunnel's default route, so one through the
        // physical network stays. A failed delete does not end the loop; the remaining routes are
        // still tried.
        const CommandResult r = m_executor.run({kRoute, "delete", "-net", "0.0.0.0", gateway, "0.0.0.0"});
        if (!r.succeeded())
            result.keepFirstFailure(HelperResult::failed("route delete failed: " + r.failureText()));
    }
    return result;
}

HelperResult MacNetwork::setServers(const std::vector<std::string> &servers)
{
    const CommandResult listing = m_executor.run({kNetworksetup, "-listallnetworkservices"});
    if (!listing.started)
        return HelperResult::failed(listing.startError);
    for (const std::string &service : listing.output) {
        // The whole line is one argument, so a service name containing spaces needs no quoting.
        std::vector<std::string> argv{kNetworksetup, "-setdnsservers", service};
        argv.insert(argv.end(), servers.begin(), servers.end());
        m_executor.run(argv); // the listing's header line is refused by networksetup
    }
    // Flushed after the servers change, so that answers cached from the previous ones are not
    // reused.
    const CommandResult flush = m_executor.run({kDscacheutil, "-flushcache"});
    if (!flush.started)
        return HelperResult::failed(flush.startError);
    return HelperResult::ok();
}

HelperResult MacNetwork::setDns(const std::vector<std::string> &servers)
{
    return setServers(servers);
}

HelperResult MacNetwork::restoreDns()
{
    return setServers({"empty"});
}

} // namespace zkhelper
