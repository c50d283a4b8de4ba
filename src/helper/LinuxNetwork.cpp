#include "LinuxNetwork.h"

#include "Operands.h"
#include "ResolvConfStore.h"
#include "RunnerControl.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace zkhelper {

LinuxNetwork::LinuxNetwork(CommandExecutor &executor, LinkQuery &links, HelperConfig config)
    : m_executor(executor), m_links(links), m_config(std::move(config))
{
}

namespace {

// Whether text is 1 to digits decimal digits.
bool isDigits(const std::string &text, std::size_t digits)
{
    return !text.empty() && text.size() <= digits
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A listed number of at most digits (up to 9) digits, or nothing.
std::optional<int> listedNumber(const std::string &text, std::size_t digits)
{
    if (!isDigits(text, digits))
        return std::nullopt;
    return std::stoi(text);
}

// The address after "via" (tokens[*i] is "via"): "via A", "via inet A" or
// "via inet6 A"; *i is left on the address.
std::string viaAddress(const std::vector<std::string> &tokens, std::size_t *i)
{
    if (*i + 1 >= tokens.size())
        return {};
    ++*i;
    if ((tokens[*i] == "inet" || tokens[*i] == "inet6") && *i + 1 < tokens.size())
        ++*i;
    return tokens[*i];
}

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
        tokens.push_back(t);
    return tokens;
}

} // namespace

std::optional<LinuxNetwork::RouteEntry> LinuxNetwork::parseRouteLine(const std::string &line)
{
    if (line.empty() || line[0] == ' ' || line[0] == '\t')
        return std::nullopt; // nexthop lines of a multipath route belong to the line above
    const std::vector<std::string> tokens = words(line);
    if (tokens.empty())
        return std::nullopt;
    static const std::set<std::string> types{"unicast", "blackhole", "unreachable", "prohibit", "throw",
                                             "local", "broadcast", "multicast", "anycast", "nat"};
    RouteEntry r;
    std::size_t i = 0;
    if (types.count(tokens[0])) {
        r.type = tokens[0] == "unicast" ? "" : tokens[0];
        i = 1;
    }
    if (i >= tokens.size())
        return std::nullopt;
    r.destination = tokens[i++];
    if (r.destination == "default") {
        r.address = 0;
        r.prefix = 0;
    } else {
        const std::size_t slash = r.destination.find('/');
        const auto a = Operands::parseIPv4(r.destination.substr(0, slash));
        if (!a)
            return std::nullopt;
        r.address = *a;
        if (slash != std::string::npos) {
            const auto p = listedNumber(r.destination.substr(slash + 1), 2);
            if (!p || *p > 32)
                return std::nullopt;
            r.prefix = *p;
        }
    }
    for (; i < tokens.size(); ++i) {
        const std::string &key = tokens[i];
        if (key == "onlink") {
            r.onlink = true;
            continue;
        }
        if (i + 1 == tokens.size())
            break;
        if (key == "via") {
            r.via = viaAddress(tokens, &i);
            continue;
        }
        std::string *slot = key == "dev" ? &r.dev : key == "metric" ? &r.metric : key == "proto" ? &r.proto
            : key == "scope" ? &r.scope : key == "src" ? &r.src : key == "nhid" ? &r.nhid : nullptr;
        if (slot) {
            *slot = tokens[i + 1];
            ++i;
        } else if (key == "table") {
            ++i;
        }
    }
    return r;
}

std::optional<NextHop> LinuxNetwork::parseNextHopLine(const std::string &line)
{
    if (line.empty() || (line[0] != ' ' && line[0] != '\t'))
        return std::nullopt;
    const std::vector<std::string> tokens = words(line);
    if (tokens.empty() || tokens[0] != "nexthop")
        return std::nullopt;
    NextHop hop;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string &key = tokens[i];
        if (key == "onlink") {
            hop.onlink = true;
        } else if (i + 1 < tokens.size() && key == "via") {
            hop.via = viaAddress(tokens, &i);
        } else if (i + 1 < tokens.size() && key == "dev") {
            hop.dev = tokens[++i];
        } else if (i + 1 < tokens.size() && key == "weight") {
            const auto w = listedNumber(tokens[++i], 3);
            if (!w || *w < 1 || *w > 256)
                return std::nullopt;
            hop.weight = *w;
        }
    }
    return hop;
}

std::vector<LinuxNetwork::RouteEntry> LinuxNetwork::parseRouteListing(const std::vector<std::string> &lines)
{
    std::vector<RouteEntry> routes;
    // Whether the hops that follow belong to the last route (and not to a
    // line that was not read).
    bool hopsOfLast = false;
    for (const std::string &line : lines) {
        if (auto route = parseRouteLine(line)) {
            routes.push_back(std::move(*route));
            hopsOfLast = true;
        } else if (auto hop = parseNextHopLine(line)) {
            if (hopsOfLast)
                routes.back().nexthops.push_back(std::move(*hop));
        } else {
            hopsOfLast = false;
        }
    }
    return routes;
}

namespace {

// The route's destination in ip's words.
std::string destinationArgument(const RouteLine &route)
{
    return route.prefix == 0 ? "0.0.0.0/0" : Operands::formatIPv4(route.address) + "/" + std::to_string(route.prefix);
}

// "via A" (or "via inet6 A" for an IPv6 gateway) and "dev D" of a route or
// a hop, each when it has one; false when a value is neither.
bool appendViaAndDev(const std::string &via, const std::string &dev, std::vector<std::string> *args)
{
    if (!via.empty()) {
        if (Operands::isIPv4(via))
            args->insert(args->end(), {"via", via});
        else if (Operands::isIPv6(via))
            args->insert(args->end(), {"via", "inet6", via});
        else
            return false;
    }
    if (!dev.empty()) {
        if (!Operands::isInterfaceName(dev))
            return false;
        args->insert(args->end(), {"dev", dev});
    }
    return true;
}

// Appends what singles out the route: its nexthop object, or its next hop
// and device; and its metric. False when a listed value does not pass the
// operand checks.
bool appendSelectors(const RouteLine &route, std::vector<std::string> *args)
{
    if (!route.nhid.empty()) {
        // The object names the hops: the kernel takes no other with it.
        if (!isDigits(route.nhid, 10))
            return false;
        args->insert(args->end(), {"nhid", route.nhid});
    } else if (!appendViaAndDev(route.via, route.dev, args)) {
        return false;
    }
    if (!route.metric.empty()) {
        if (!isDigits(route.metric, 10))
            return false;
        args->insert(args->end(), {"metric", route.metric});
    }
    return true;
}

// "table main", then every hop of a multipath route (ip reads the rest of
// its arguments as hops once one begins).
bool appendTableAndHops(const RouteLine &route, std::vector<std::string> *args)
{
    args->insert(args->end(), {"table", "main"});
    if (!route.nhid.empty())
        return true;
    for (const NextHop &hop : route.nexthops) {
        args->push_back("nexthop");
        if (!appendViaAndDev(hop.via, hop.dev, args) || hop.weight < 1 || hop.weight > 256)
            return false;
        args->insert(args->end(), {"weight", std::to_string(hop.weight)});
        if (hop.onlink)
            args->push_back("onlink");
    }
    return true;
}

} // namespace

std::optional<std::vector<std::string>> LinuxNetwork::deleteArguments(const RouteEntry &route)
{
    std::vector<std::string> args{"-4", "route", "del"};
    if (!route.type.empty()) {
        static const std::set<std::string> types{"blackhole", "unreachable", "prohibit", "throw"};
        if (!types.count(route.type))
            return std::nullopt;
        args.push_back(route.type);
    }
    args.push_back(destinationArgument(route));
    if (!appendSelectors(route, &args))
        return std::nullopt;
    // Its protocol too: a route of the same destination and next hop that
    // another program made is not this one.
    if (!route.proto.empty()) {
        if (!Operands::isRouteWord(route.proto))
            return std::nullopt;
        args.insert(args.end(), {"proto", route.proto});
    }
    if (!appendTableAndHops(route, &args))
        return std::nullopt;
    return args;
}

std::optional<std::vector<std::string>> LinuxNetwork::addArguments(const RouteEntry &route)
{
    if (!route.type.empty())
        return std::nullopt;
    std::vector<std::string> args{"-4", "route", "add", destinationArgument(route)};
    if (!appendSelectors(route, &args))
        return std::nullopt;
    for (const auto &[key, value] : {std::pair{"proto", route.proto}, std::pair{"scope", route.scope}}) {
        if (value.empty())
            continue;
        if (!Operands::isRouteWord(value))
            return std::nullopt;
        args.insert(args.end(), {key, value});
    }
    if (!route.src.empty()) {
        if (!Operands::isIPv4(route.src))
            return std::nullopt;
        args.insert(args.end(), {"src", route.src});
    }
    if (route.onlink)
        args.push_back("onlink");
    if (!appendTableAndHops(route, &args))
        return std::nullopt;
    return args;
}

std::optional<std::string> LinuxNetwork::batchText(const std::vector<std::vector<std::string>> &commands)
{
    // ip splits a batch line at blanks, reads a word that begins with a
    // quote up to the next one and cuts the line at '#'.
    const auto plain = [](const std::string &word) {
        return !word.empty() && word.find_first_of("\"'#\\ \t\r\n\v\f") == std::string::npos
            && std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
    };
    std::string text;
    for (const std::vector<std::string> &command : commands) {
        if (!std::all_of(command.begin(), command.end(), plain))
            return std::nullopt;
        for (std::size_t i = 0; i < command.size(); ++i)
            text += (i ? " " : "") + command[i];
        text += '\n';
    }
    return text;
}

HelperResult LinuxNetwork::runRouteBatch(const std::vector<std::vector<std::string>> &commands)
{
    if (commands.empty())
        return HelperResult::ok();
    if (const auto text = batchText(commands)) {
        const CommandResult r = m_executor.run({m_config.ipTool, "-4", "-force", "-batch", "-"}, *text);
        if (!r.started || r.timedOut)
            return HelperResult::failed("ip -batch failed: " + r.failureText());
        return HelperResult::ok();
    }
    for (const std::vector<std::string> &command : commands) {
        std::vector<std::string> args{"-4"};
        args.insert(args.end(), command.begin(), command.end());
        runIp(args);
    }
    return HelperResult::ok();
}

HelperResult LinuxNetwork::runIp(const std::vector<std::string> &args, CommandResult *out)
{
    std::vector<std::string> argv{m_config.ipTool};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = m_executor.run(argv);
    const bool ok = r.succeeded();
    const std::string text = r.failureText();
    if (out)
        *out = std::move(r);
    if (!ok) {
        // Named by its object and action: "ip route add", "ip link set".
        std::string name = "ip";
        int words = 0;
        for (const std::string &a : args) {
            if (a.empty() || a[0] == '-')
                continue;
            name += " " + a;
            if (++words == 2)
                break;
        }
        return HelperResult::failed(name + " failed: " + text);
    }
    return HelperResult::ok();
}

HelperResult LinuxNetwork::deleteRoutes(const std::function<bool(const RouteEntry &)> &matches)
{
    CommandResult listing;
    HelperResult listed = runIp({"-4", "route", "show", "table", "main"}, &listing);
    if (!listed.isOk())
        return listed;
    HelperResult result = HelperResult::ok();
    for (const RouteEntry &route : parseRouteListing(listing.output)) {
        // Only plain (unicast) routes: an administrator's blackhole,
        // unreachable or prohibit route is nothing the helper made.
        if (!route.type.empty() || !matches(route))
            continue;
        const auto args = deleteArguments(route);
        if (!args) {
            result.keepFirstFailure(HelperResult::failed("unexpected route in the listing: " + route.destination));
            continue;
        }
        result.keepFirstFailure(runIp(*args));
    }
    return result;
}

HelperResult LinuxNetwork::changeRoute(const RouteRequest &request)
{
    switch (request.kind()) {
    case RouteRequest::Kind::DeleteNetwork: {
        // Network and prefix, the prefix as the route tool takes it from a
        // network written without a mask; never the kernel's own routes.
        const std::uint32_t network = request.destinationAddress();
        const int prefix = Operands::impliedPrefix(network);
        return deleteRoutes([network, prefix](const RouteEntry &r) {
            return r.address == network && r.prefix == prefix && r.proto != "kernel";
        });
    }
    case RouteRequest::Kind::DeleteDefault:
        return deleteRoutes([](const RouteEntry &r) { return r.prefix == 0; });
    case RouteRequest::Kind::AddDefaultToTunnel: {
        const auto address = Operands::parseIPv4(request.gateway());
        const std::string dev = address ? m_links.interfaceWithAddress(*address) : std::string();
        if (!dev.empty() && Operands::isInterfaceName(dev))
            return runIp({"-4", "route", "add", "default", "dev", dev});
        return runIp({"-4", "route", "add", "default", "via", request.gateway()});
    }
    case RouteRequest::Kind::AddDefaultGateway:
        return runIp({"-4", "route", "add", "default", "via", request.gateway()});
    }
    return HelperResult::refused("route operands not accepted");
}

HelperResult LinuxNetwork::takeLinkDown(const std::string &interfaceName)
{
    if (!Operands::isInterfaceName(interfaceName))
        return HelperResult::refused("not an interface name");
    if (!m_links.exists(interfaceName))
        return HelperResult::ok();
    if (!m_links.isTunnel(interfaceName))
        return HelperResult::refused("not a tunnel interface: " + interfaceName);
    return runIp({"link", "set", "dev", interfaceName, "down"});
}

HelperResult LinuxNetwork::clearTunnelRoutes()
{
    return deleteRoutes([](const RouteEntry &r) {
        if (r.prefix != 0 || r.via.empty())
            return false;
        const auto gw = Operands::parseIPv4(r.via);
        return gw && Operands::isTunnelGateway(*gw);
    });
}

HelperResult LinuxNetwork::clearTunnelRoutesOn(const std::vector<std::string> &links)
{
    if (links.empty())
        return HelperResult::ok();
    return deleteRoutes([&links](const RouteEntry &r) {
        if (r.prefix != 0 || r.via.empty() || std::find(links.begin(), links.end(), r.dev) == links.end())
            return false;
        const auto gw = Operands::parseIPv4(r.via);
        return gw && Operands::isTunnelGateway(*gw);
    });
}

std::vector<InterfaceAddress> LinuxNetwork::interfaceAddresses()
{
    return m_links.interfaceAddresses();
}

std::optional<std::vector<RouteLine>> LinuxNetwork::routeLines()
{
    CommandResult listing;
    if (!runIp({"-4", "route", "show", "table", "main"}, &listing).isOk())
        return std::nullopt;
    std::vector<RouteLine> lines = parseRouteListing(listing.output);
    const auto indexOf = [this](const std::string &dev) { return dev.empty() ? 0 : m_links.index(dev); };
    for (RouteLine &route : lines) {
        route.devIndex = indexOf(route.dev);
        for (NextHop &hop : route.nexthops)
            hop.devIndex = indexOf(hop.dev);
    }
    return lines;
}

HelperResult LinuxNetwork::deleteRouteLine(const RouteLine &route)
{
    const auto args = deleteArguments(route);
    if (!args)
        return HelperResult::failed("unexpected route: " + route.destination);
    return runIp(*args);
}

HelperResult LinuxNetwork::addRouteLine(const RouteLine &route)
{
    const auto args = addArguments(route);
    if (!args)
        return HelperResult::failed("unexpected route: " + route.destination);
    return runIp(*args);
}

namespace {

// "route <verb> ..." from the arguments of one ip run ("-4 route add ...").
std::vector<std::string> routeCommand(std::vector<std::string> args, const char *verb)
{
    args.erase(args.begin()); // -4
    args[1] = verb;
    return args;
}

} // namespace

HelperResult LinuxNetwork::runRouteLines(const std::vector<RouteLine> &routes, bool add)
{
    std::vector<std::vector<std::string>> commands;
    for (const RouteLine &route : routes) {
        const auto args = add ? addArguments(route) : deleteArguments(route);
        if (!args)
            return HelperResult::failed("unexpected route: " + route.destination);
        // Prepended: beside the others of its destination, as OpenVPN adds routes.
        commands.push_back(routeCommand(*args, add ? "prepend" : "del"));
    }
    return runRouteBatch(commands);
}

HelperResult LinuxNetwork::addRoutesBeside(const std::vector<RouteLine> &routes)
{
    return runRouteLines(routes, true);
}

HelperResult LinuxNetwork::deleteRouteLines(const std::vector<RouteLine> &routes)
{
    return runRouteLines(routes, false);
}

int LinuxNetwork::linkIndex(const std::string &name)
{
    return Operands::isInterfaceName(name) ? m_links.index(name) : 0;
}

std::vector<Ipv4Net> LinuxNetwork::connectedNetworks()
{
    return m_links.connectedNetworks();
}

std::string LinuxNetwork::interfaceWithAddress(std::uint32_t hostOrder)
{
    return m_links.interfaceWithAddress(hostOrder);
}

bool LinuxNetwork::hasLink(const std::string &name)
{
    return Operands::isInterfaceName(name) && m_links.exists(name);
}

namespace {

// A link resolvectl takes for its name: one it could read as an option, or
// as an interface index (all digits), is never given to it.
bool isResolvectlLink(const std::string &name)
{
    return Operands::isInterfaceName(name) && name.front() != '-' && !isDigits(name, name.size());
}

} // namespace

bool LinuxNetwork::resolvedRuns() const
{
    struct stat st {};
    return !m_config.resolvedMarker.empty() && lstat(m_config.resolvedMarker.c_str(), &st) == 0
        && RunnerControl::isTrustedExecutable(m_config.resolvectlTool, nullptr);
}

HelperResult LinuxNetwork::runResolvectl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{m_config.resolvectlTool};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = m_executor.run(argv);
    if (!r.succeeded())
        return HelperResult::failed("resolvectl " + args.front() + " failed: " + r.failureText());
    return HelperResult::ok();
}

HelperResult LinuxNetwork::setDns(const std::vector<std::string> &servers)
{
    return setDnsOn(servers, m_links.tunnelLinks());
}

HelperResult LinuxNetwork::setDnsOn(const std::vector<std::string> &servers, const std::vector<std::string> &given)
{
    if (!resolvedRuns())
        return ResolvConfStore(m_config).apply(servers);
    std::vector<std::string> links;
    for (const std::string &l : given) {
        if (isResolvectlLink(l) && m_links.exists(l) && m_links.isTunnel(l))
            links.push_back(l);
    }
    if (links.empty())
        return HelperResult::failed("no tunnel interface to give the DNS servers to");
    HelperResult result = HelperResult::ok();
    for (const std::string &link : links) {
        std::vector<std::string> dns{"dns", link};
        dns.insert(dns.end(), servers.begin(), servers.end());
        result.keepFirstFailure(runResolvectl(dns));
        result.keepFirstFailure(runResolvectl({"domain", link, "~."}));
    }
    result.keepFirstFailure(runResolvectl({"flush-caches"}));
    return result;
}

HelperResult LinuxNetwork::restoreDns()
{
    return restoreDnsOn(m_links.tunnelLinks(), {});
}

HelperResult LinuxNetwork::restoreDnsOn(const std::vector<std::string> &links, const std::vector<unsigned> &tunnelUsers)
{
    // A record of resolv.conf is restored whichever way DNS is set now.
    HelperResult result = ResolvConfStore(m_config).restore(tunnelUsers);
    if (!resolvedRuns())
        return result;
    for (const std::string &link : links) {
        // A link that is gone took its settings with it.
        if (isResolvectlLink(link) && m_links.exists(link) && m_links.isTunnel(link))
            result.keepFirstFailure(runResolvectl({"revert", link}));
    }
    result.keepFirstFailure(runResolvectl({"flush-caches"}));
    return result;
}

} // namespace zkhelper
