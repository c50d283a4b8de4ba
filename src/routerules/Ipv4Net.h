#pragma once

#include <cstdint>

namespace routerules {

// An IPv4 network: address (host byte order) and prefix length.
struct Ipv4Net
{
    std::uint32_t address = 0;
    int prefix = 32;

    std::uint32_t mask() const { return prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix); }
    // True when every address of other lies inside this network.
    bool contains(const Ipv4Net &other) const
    {
        return other.prefix >= prefix && ((other.address ^ address) & mask()) == 0;
    }
    bool operator==(const Ipv4Net &o) const { return address == o.address && prefix == o.prefix; }
};

} // namespace routerules
