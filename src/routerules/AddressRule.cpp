#include "AddressRule.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace addressrule {

namespace {

bool sameBits(const IpNet &a, const IpNet &b, int bits)
{
    const int whole = bits / 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<std::size_t>(whole)) != 0)
        return false;
    const int rest = bits % 8;
    if (rest == 0)
        return true;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a.bytes[static_cast<std::size_t>(whole)] & mask) == (b.bytes[static_cast<std::size_t>(whole)] & mask);
}

IpNet masked(IpNet n)
{
    const int size = n.v6 ? 16 : 4;
    for (int i = 0; i < size; ++i) {
        const int keep = std::clamp(n.prefix - i * 8, 0, 8);
        n.bytes[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(keep == 0 ? 0 : 0xFF << (8 - keep));
    }
    return n;
}

IpNet host(const IpNet &n)
{
    IpNet h = n;
    h.prefix = n.v6 ? 128 : 32;
    return h;
}

std::optional<IpNet> fromSockaddr(const sockaddr *sa)
{
    if (!sa)
        return std::nullopt;
    IpNet n;
    if (sa->sa_family == AF_INET) {
        std::memcpy(n.bytes.data(), &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, 4);
        return n;
    }
    if (sa->sa_family == AF_INET6) {
        n.v6 = true;
        n.prefix = 128;
        std::memcpy(n.bytes.data(), &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, 16);
        return n;
    }
    return std::nullopt;
}

int prefixOf(const sockaddr *mask, bool v6)
{
    if (!mask)
        return v6 ? 128 : 32;
    const auto *bytes = v6 ? reinterpret_cast<const std::uint8_t *>(&reinterpret_cast<const sockaddr_in6 *>(mask)->sin6_addr)
                           : reinterpret_cast<const std::uint8_t *>(&reinterpret_cast<const sockaddr_in *>(mask)->sin_addr);
    int bits = 0;
    for (int i = 0; i < (v6 ? 16 : 4); ++i) {
        for (int b = 7; b >= 0 && (bytes[i] >> b) & 1; --b)
            ++bits;
        if (bytes[i] != 0xFF)
            break;
    }
    return bits;
}

// The names of the machine's links by index, read once per reading (a
// lookup of its own per route would cost a socket each).
class LinkNames
{
public:
    bool read(std::string *why)
    {
        struct if_nameindex *list = if_nameindex();
        if (!list) {
            if (why)
                *why = std::string("cannot list the links: ") + std::strerror(errno);
            return false;
        }
        for (const struct if_nameindex *l = list; l->if_index != 0 && l->if_name; ++l)
            m_names.emplace(l->if_index, l->if_name);
        if_freenameindex(list);
        return true;
    }
    // "" for an index the listing did not hold.
    const std::string &operator()(int index) const
    {
        static const std::string none;
        const auto it = index > 0 ? m_names.find(static_cast<unsigned>(index)) : m_names.end();
        return it == m_names.end() ? none : it->second;
    }

private:
    std::unordered_map<unsigned, std::string> m_names;
};

std::optional<IpNet> fromAttribute(int family, const rtattr *a, int prefix)
{
    const std::size_t size = RTA_PAYLOAD(a);
    IpNet n;
    n.v6 = family == AF_INET6;
    if (size != (n.v6 ? 16u : 4u))
        return std::nullopt;
    std::memcpy(n.bytes.data(), RTA_DATA(a), size);
    n.prefix = prefix;
    return n;
}

// One route of the kernel's dump: its destination (not a default route) and
// its next hops.
void takeRoute(const nlmsghdr *h, const LinkNames &linkName, MachineState &machine)
{
    const auto *rt = static_cast<const rtmsg *>(NLMSG_DATA(h));
    if (rt->rtm_family != AF_INET && rt->rtm_family != AF_INET6)
        return;
    const bool v6 = rt->rtm_family == AF_INET6;
    std::optional<IpNet> destination;
    std::string dev;
    std::vector<std::pair<IpNet, std::string>> hops;
    std::vector<std::string> hopLinks;
    std::optional<IpNet> gateway;
    int len = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr *a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        switch (a->rta_type) {
        case RTA_DST:
            destination = fromAttribute(rt->rtm_family, a, rt->rtm_dst_len);
            break;
        case RTA_OIF:
            if (RTA_PAYLOAD(a) >= sizeof(int)) {
                dev = linkName(*static_cast<const int *>(RTA_DATA(a)));
                // A link unknown to the listing of the links is one that
                // came or went since, which the reading hears of.
                if (dev.empty())
                    return;
            }
            break;
        case RTA_GATEWAY:
            gateway = fromAttribute(rt->rtm_family, a, v6 ? 128 : 32);
            break;
        case RTA_VIA: {
            const auto *via = static_cast<const rtvia *>(RTA_DATA(a));
            if (RTA_PAYLOAD(a) >= sizeof(rtvia) + 4 && (via->rtvia_family == AF_INET || via->rtvia_family == AF_INET6)) {
                IpNet n;
                n.v6 = via->rtvia_family == AF_INET6;
                n.prefix = n.v6 ? 128 : 32;
                if (RTA_PAYLOAD(a) >= sizeof(rtvia) + (n.v6 ? 16 : 4)) {
                    std::memcpy(n.bytes.data(), via->rtvia_addr, n.v6 ? 16 : 4);
                    gateway = n;
                }
            }
            break;
        }
        case RTA_MULTIPATH: {
            int left = static_cast<int>(RTA_PAYLOAD(a));
            for (const auto *nh = static_cast<const rtnexthop *>(RTA_DATA(a));
                 left >= static_cast<int>(sizeof(rtnexthop)) && nh->rtnh_len >= sizeof(rtnexthop)
                 && nh->rtnh_len <= left;
                 left -= NLMSG_ALIGN(nh->rtnh_len), nh = RTNH_NEXT(nh)) {
                const std::string hopDev = linkName(nh->rtnh_ifindex);
                hopLinks.push_back(hopDev);
                int attrLen = nh->rtnh_len - static_cast<int>(sizeof(rtnexthop));
                for (const rtattr *na = RTNH_DATA(nh); RTA_OK(na, attrLen); na = RTA_NEXT(na, attrLen)) {
                    if (na->rta_type == RTA_GATEWAY) {
                        if (const auto g = fromAttribute(rt->rtm_family, na, v6 ? 128 : 32))
                            hops.emplace_back(*g, hopDev);
                    }
                }
                if (dev.empty())
                    dev = hopDev;
            }
            break;
        }
        default:
            break;
        }
    }
    if (gateway)
        hops.emplace_back(*gateway, dev);
    for (const auto &[g, d] : hops)
        machine.gateways.push_back({d, g, false});
    // The links the route leaves by: its own and every hop's.
    IpNet whole;
    whole.v6 = v6;
    whole.prefix = 0;
    const IpNet routed = destination ? masked(*destination) : whole;
    std::vector<std::string> links;
    if (!dev.empty())
        links.push_back(dev);
    for (const std::string &d : hopLinks) {
        if (!d.empty() && std::find(links.begin(), links.end(), d) == links.end())
            links.push_back(d);
    }
    for (const std::string &d : links)
        machine.linkRoutes.push_back({d, routed, false});
    if (rt->rtm_dst_len == 0)
        return; // a default route covers everything: only its gateways count
    if (!destination)
        return;
    machine.routes.push_back({dev, masked(*destination), false});
}

// The kernel's listing of every route as it came: its route messages one
// after another, read into a MachineState (takeRoutes) only once the
// reading has proved to be of one moment, so that the time a reading
// needs to hold still is the kernel's alone.
struct RouteListing
{
    std::vector<char> messages; // each message padded to the netlink alignment
    std::size_t count = 0;
};

// Lists every route. A listing the kernel marks as interrupted (the routes
// changed while it was made) is no listing (*interrupted set).
bool listRoutes(RouteListing &listing, std::string *why, bool *interrupted)
{
    const auto fail = [why](const std::string &text) {
        if (why)
            *why = "cannot list the routes: " + text;
        return false;
    };
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct Closer
    {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct
    {
        nlmsghdr header;
        rtmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return fail(std::strerror(errno));
    constexpr std::size_t kBufferBytes = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    for (;;) {
        const ssize_t n = recv(fd, buffer.get(), kBufferBytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? std::strerror(errno) : "no answer");
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer.get()); NLMSG_OK(h, static_cast<unsigned>(left));
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != 1)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return fail("the kernel refused the listing");
            if (h->nlmsg_flags & NLM_F_DUMP_INTR) {
                *interrupted = true;
                return fail("the routes changed while they were listed");
            }
            if (h->nlmsg_type != RTM_NEWROUTE)
                continue;
            const std::size_t at = listing.messages.size();
            listing.messages.resize(at + NLMSG_ALIGN(h->nlmsg_len));
            std::memcpy(listing.messages.data() + at, h, h->nlmsg_len);
            ++listing.count;
        }
    }
}

void takeRoutes(const RouteListing &listing, const LinkNames &links, MachineState &machine)
{
    machine.routes.reserve(listing.count);
    machine.linkRoutes.reserve(listing.count);
    int left = static_cast<int>(listing.messages.size());
    for (auto *h = reinterpret_cast<const nlmsghdr *>(listing.messages.data()); NLMSG_OK(h, static_cast<unsigned>(left));
         h = NLMSG_NEXT(h, left))
        takeRoute(h, links, machine);
}

// Hears of every change of the machine's links, addresses and routes from
// its opening on.
class ChangeNotices
{
public:
    ChangeNotices() = default;
    ChangeNotices(const ChangeNotices &) = delete;
    ChangeNotices &operator=(const ChangeNotices &) = delete;
    ~ChangeNotices()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool open(std::string *why)
    {
        m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        sockaddr_nl groups{};
        groups.nl_family = AF_NETLINK;
        groups.nl_groups =
            RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&groups), sizeof groups) == 0)
            return true;
        if (why)
            *why = std::string("cannot follow the machine's changes: ") + std::strerror(errno);
        return false;
    }
    // Whether a change came (a queue that overflowed counts).
    bool heard() const
    {
        char notice[256];
        ssize_t n;
        do {
            n = recv(m_fd, notice, sizeof notice, MSG_DONTWAIT | MSG_TRUNC);
        } while (n < 0 && errno == EINTR);
        return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int m_fd = -1;
};

bool readAddresses(MachineState &machine, std::string *why)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        if (why)
            *why = std::string("cannot list the interface addresses: ") + std::strerror(errno);
        return false;
    }
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        auto address = fromSockaddr(a->ifa_addr);
        if (!address)
            continue;
        address->prefix = prefixOf(a->ifa_netmask, address->v6);
        machine.addresses.push_back({a->ifa_name, *address, false});
        if (a->ifa_flags & IFF_POINTOPOINT) {
            if (const auto peer = fromSockaddr(a->ifa_dstaddr); peer && peer->v6 == address->v6)
                machine.addresses.push_back({a->ifa_name, host(*peer), true});
        }
    }
    freeifaddrs(list);
    return true;
}

void readResolvers(const std::string &path, MachineState &machine)
{
    std::ifstream in(path);
    std::string line;
    for (int n = 0; n < 1000 && std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::string key, server;
        if (!(words >> key >> server) || key != "nameserver")
            continue;
        server = server.substr(0, server.find('%'));
        if (const auto s = IpNet::parse(server); s && s->prefix == (s->v6 ? 128 : 32))
            machine.resolvers.push_back(*s);
    }
}

const std::vector<IpNet> &privateRanges()
{
    static const std::vector<IpNet> ranges = [] {
        std::vector<IpNet> r;
        for (const char *text : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "fc00::/7"})
            r.push_back(*IpNet::parse(text));
        return r;
    }();
    return ranges;
}

bool isLinkLocal(const IpNet &n)
{
    return n.v6 && n.bytes[0] == 0xFE && (n.bytes[1] & 0xC0) == 0x80;
}

// The link-local address the kernel gives every IPv6 link is a /64 (one of
// /64 or longer covers no more than that network). A shorter one covers
// other networks, up to every address (the kernel then routes them all
// through the link): it is an address like any other.
bool isKernelShapedLinkLocal(const IpNet &n)
{
    return isLinkLocal(n) && n.prefix >= 64;
}

} // namespace

std::optional<IpNet> IpNet::parse(std::string_view text)
{
    const std::size_t slash = text.find('/');
    const std::string address(text.substr(0, slash));
    IpNet n;
    if (inet_pton(AF_INET, address.c_str(), n.bytes.data()) == 1) {
        n.prefix = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), n.bytes.data()) == 1) {
        n.v6 = true;
        n.prefix = 128;
    } else {
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        const std::string_view p = text.substr(slash + 1);
        if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int value = std::stoi(std::string(p));
        if (value > (n.v6 ? 128 : 32))
            return std::nullopt;
        n.prefix = value;
    }
    return n;
}

IpNet IpNet::v4(std::uint32_t hostOrder, int prefix)
{
    IpNet n;
    const std::uint32_t wire = htonl(hostOrder);
    std::memcpy(n.bytes.data(), &wire, 4);
    n.prefix = prefix;
    return n;
}

std::string IpNet::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
    return std::string(buffer) + "/" + std::to_string(prefix);
}

bool IpNet::contains(const IpNet &other) const
{
    return v6 == other.v6 && other.prefix >= prefix && sameBits(*this, other, prefix);
}

std::optional<MachineState> AddressRule::readMachine(const std::vector<std::string> &resolverFiles, std::string *why,
                                                     std::chrono::milliseconds settle, bool *unsettled)
{
    // The addresses and the routes are separate listings: a change between
    // them (an address and the route of its network added, one taken off)
    // would show a route without its address, or an address beside a route
    // already gone. A reading counts only when no change of the links,
    // addresses or routes was heard of while it was made (the names of the
    // links included), the route listing was not interrupted, and the
    // addresses are still the same after the routes; otherwise it is made
    // again, a little later while the machine keeps changing.
    if (unsettled)
        *unsettled = false;
    const auto deadline = std::chrono::steady_clock::now() + settle;
    for (int attempt = 0;; ++attempt) {
        ChangeNotices notices;
        if (!notices.open(why))
            return std::nullopt;
        LinkNames links;
        MachineState machine;
        MachineState again;
        RouteListing routes;
        bool interrupted = false;
        if (!links.read(why) || !readAddresses(machine, why))
            return std::nullopt;
        if (!listRoutes(routes, why, &interrupted)) {
            if (!interrupted)
                return std::nullopt;
        } else if (!readAddresses(again, why)) {
            return std::nullopt;
        }
        if (!interrupted && !notices.heard() && again.addresses == machine.addresses) {
            takeRoutes(routes, links, machine);
            for (const std::string &file : resolverFiles)
                readResolvers(file, machine);
            return machine;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (why)
                *why = "the machine's addresses and routes kept changing while they were listed";
            if (unsettled)
                *unsettled = true;
            return std::nullopt;
        }
        if (attempt >= 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string AddressRule::problem(const IpNet &net, bool peer, const MachineState &machine, const std::string &ownLink,
                                 const std::vector<std::string> &dnsServers)
{
    const IpNet network = masked(net);
    const std::string shown = (peer ? "the peer address " : "the address ") + net.text();
    const auto &ranges = privateRanges();
    if (std::none_of(ranges.begin(), ranges.end(), [&](const IpNet &r) { return r.contains(network); }))
        return shown + ", which is not in a private network";
    for (const auto &a : machine.addresses) {
        if (a.link == ownLink)
            continue;
        const IpNet theirs = masked(a.net);
        if (theirs.overlaps(network))
            return shown + ", which overlaps the network " + theirs.text() + " of this machine";
    }
    for (const auto &r : machine.routes) {
        if (!r.link.empty() && r.link == ownLink)
            continue;
        if (r.net.overlaps(network))
            return shown + ", which overlaps the routed network " + r.net.text() + " of this machine";
    }
    for (const auto &g : machine.gateways) {
        if (!g.link.empty() && g.link == ownLink)
            continue;
        if (network.contains(g.net))
            return shown + ", which holds the gateway " + g.net.text() + " of this machine";
    }
    for (const IpNet &r : machine.resolvers) {
        if (network.contains(r))
            return shown + ", which holds the resolver " + r.text() + " of this machine";
    }
    for (const std::string &server : dnsServers) {
        if (const auto s = IpNet::parse(server); s && network.contains(*s))
            return shown + ", which holds the DNS server " + server;
    }
    return {};
}

std::string AddressRule::linkProblem(const std::string &link, const MachineState &machine,
                                     const std::vector<std::string> &dnsServers)
{
    for (const auto &a : machine.addresses) {
        // The kernel's own link-local address of the device is no address a
        // server gave it.
        if (a.link != link || (isKernelShapedLinkLocal(a.net) && !a.peer))
            continue;
        const std::string why = problem(a.net, a.peer, machine, link, dnsServers);
        if (!why.empty())
            return why;
    }
    return {};
}

std::string AddressRule::linkRouteProblem(const std::string &link, const MachineState &machine,
                                          const std::vector<IpNet> &allowed)
{
    static const IpNet multicast4 = *IpNet::parse("224.0.0.0/4");
    static const IpNet multicast6 = *IpNet::parse("ff00::/8");
    static const IpNet linkLocal6 = *IpNet::parse("fe80::/10");
    // The link's own networks: those of its addresses, no link-local one
    // (whose routes, inside fe80::/10, are let through below; a shorter one
    // would pass whatever it covers, the default route included).
    std::vector<IpNet> own;
    for (const auto &a : machine.addresses) {
        if (a.link == link && !isLinkLocal(a.net))
            own.push_back(masked(a.net));
    }
    for (const auto &r : machine.linkRoutes) {
        if (r.link != link)
            continue;
        const IpNet &net = r.net;
        // Multicast and IPv6 link-local routes are the kernel's own for every
        // link (the latter even where the link has no link-local address).
        if ((net.v6 ? multicast6 : multicast4).contains(net) || linkLocal6.contains(net))
            continue;
        if (std::any_of(own.begin(), own.end(), [&net](const IpNet &o) { return o.contains(net); }))
            continue;
        if (std::any_of(allowed.begin(), allowed.end(), [&net](const IpNet &a) { return masked(a) == net; }))
            continue;
        return "the route " + net.text() + " through it, which is neither its own network nor one of its route lines";
    }
    return {};
}

bool AddressRule::refuseRouterAdvertisements(const std::string &link, std::string *why)
{
    const auto fail = [why](const std::string &text) {
        if (why)
            *why = text;
        return false;
    };
    if (link.empty() || link.size() >= IF_NAMESIZE || link.find('/') != std::string::npos || link == "."
        || link == "..")
        return fail("not an interface name: " + link);
    struct stat ipv6 {};
    if (stat("/proc/sys/net/ipv6/conf", &ipv6) != 0 && errno == ENOENT)
        return true; // no IPv6: nothing to take
    for (const char *key : {"accept_ra", "autoconf"}) {
        const std::string path = "/proc/sys/net/ipv6/conf/" + link + "/" + key;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return fail(path + ": " + std::strerror(errno));
        char value[8] = {};
        const bool written = write(fd, "0\n", 2) == 2 && lseek(fd, 0, SEEK_SET) == 0 && read(fd, value, sizeof value - 1) > 0;
        const int error = errno;
        close(fd);
        if (!written || value[0] != '0' || value[1] != '\n')
            return fail(path + ": " + (written ? std::string("not taken") : std::strerror(error)));
    }
    return true;
}

const std::vector<std::string> &AddressRule::helperDnsServers()
{
    static const std::vector<std::string> servers{"8.8.8.8", "8.8.4.4"};
    return servers;
}

std::vector<std::string> AddressRule::resolverFiles(const std::string &resolvConf)
{
    return {resolvConf, "/run/systemd/resolve/resolv.conf"};
}

bool AddressRule::hasAddress(const std::string &link, const MachineState &machine)
{
    return std::any_of(machine.addresses.begin(), machine.addresses.end(),
                       [&link](const auto &a) { return a.link == link && !isLinkLocal(a.net); });
}

} // namespace addressrule
