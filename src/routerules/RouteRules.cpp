#include "RouteRules.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace routerules {

const std::vector<Ipv4Net> &RouteRules::reservedRanges()
{
    static const std::vector<Ipv4Net> ranges{
        {0x00000000u, 8}, {0x7F000000u, 8}, {0xA9FE0000u, 16}, {0xE0000000u, 4}, {0xF0000000u, 4}};
    return ranges;
}

RouteRules::Verdict RouteRules::check(std::uint32_t address, int prefix, const std::vector<Ipv4Net> &machineNetworks)
{
    if (prefix <= 0)
        return Verdict::allowed;
    Ipv4Net route{address, prefix > 32 ? 32 : prefix};
    route.address &= route.mask();
    for (const Ipv4Net &r : reservedRanges()) {
        if (r.contains(route))
            return Verdict::reserved;
    }
    for (const Ipv4Net &c : machineNetworks) {
        if (c.prefix > 0 && c.contains(route))
            return Verdict::ownNetwork;
    }
    return Verdict::allowed;
}

std::vector<Ipv4Net> RouteRules::machineNetworks()
{
    std::vector<Ipv4Net> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask)
            continue;
        const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
        const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr);
        int prefix = 0;
        while (prefix < 32 && (mask & (0x80000000u >> prefix)))
            ++prefix;
        Ipv4Net net{address, prefix};
        net.address &= net.mask();
        out.push_back(net);
        // The far end of a point-to-point address is on-link as well.
        if ((a->ifa_flags & IFF_POINTOPOINT) && a->ifa_dstaddr && a->ifa_dstaddr->sa_family == AF_INET)
            out.push_back({ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_dstaddr)->sin_addr.s_addr), 32});
    }
    freeifaddrs(list);
    return out;
}

} // namespace routerules
