#pragma once

#include <cstdint>
#include <vector>

#include "Ipv4Net.h"

namespace routerules {

// Which networks a route of the OpenVPN runner may name. The helper refuses
// a configuration with a route the rule refuses; the client applies the same
// rule to a line's route file and entrance before it sends anything, so the
// two never disagree.
class RouteRules
{
public:
    // How many route lines one configuration may have: the helper adds and
    // records every one of them for the tunnel.
    static constexpr int kMaxRouteLines = 4096;

    enum class Verdict {
        allowed,
        reserved,   // inside a reserved range
        ownNetwork, // inside a network the machine is connected to
    };

    // Ranges no route may cover: "this network" 0/8, loopback 127/8,
    // link-local 169.254/16, multicast 224/4, reserved 240/4.
    static const std::vector<Ipv4Net> &reservedRanges();

    // The verdict on a route to address/prefix (host bits are ignored). The
    // default route (prefix 0) is less specific than any range and takes
    // none of them over; so is any route that only covers one of them.
    static Verdict check(std::uint32_t address, int prefix, const std::vector<Ipv4Net> &machineNetworks);

    // The networks of the machine's IPv4 interface addresses (getifaddrs),
    // and the far end of each point-to-point address as a host network.
    static std::vector<Ipv4Net> machineNetworks();
};

} // namespace routerules
