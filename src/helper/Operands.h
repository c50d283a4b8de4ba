#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ipv4Net.h"

namespace zkhelper {

// The helper's networks are those of the route rules it shares with the client.
using Ipv4Net = routerules::Ipv4Net;

// Typed checks for the operands the helper accepts. Nothing that fails these
// ever reaches a tool's argument vector.
class Operands
{
public:
    // Dotted-quad IPv4 address (inet_pton: four decimal parts, no leading
    // zeros, no spaces). Returns the address in host byte order.
    static std::optional<std::uint32_t> parseIPv4(std::string_view text);
    static bool isIPv4(std::string_view text) { return parseIPv4(text).has_value(); }
    static std::string formatIPv4(std::uint32_t hostOrder);
    // An IPv6 address as inet_pton reads it (hex digits, ':' and '.' only).
    static bool isIPv6(std::string_view text);

    // An address usable as a route's next hop: not 0.0.0.0, not
    // 255.255.255.255, not loopback (127/8), not multicast (224/4).
    static bool isGatewayAddress(std::string_view text);

    // A network mask in dotted-quad form with contiguous one bits: its prefix length.
    static std::optional<int> maskToPrefix(std::string_view mask);

    // The prefix the route tool gives a network written without a mask:
    // 0 for 0.0.0.0, else 32 less 8 for every trailing zero octet
    // (10.0.0.0 is /8, 10.20.0.0 is /16, 10.20.30.0 is /24).
    static int impliedPrefix(std::uint32_t hostOrder);

    // An interface name by the kernel's own rules: 1 to 15 bytes (less than
    // IFNAMSIZ), not "." or "..", no '/', ':', NUL or white space (the
    // kernel's: tab, line feed, vertical tab, form feed, carriage return,
    // space and 0xA0). Any other byte is the kernel's to allow, so a link
    // of the machine's is never unknown to the helper for its name.
    static bool isInterfaceName(std::string_view text);
    // A word the route tool prints for a route's type, protocol or scope: a
    // name or a number (letters, digits, '_'), at most 32 characters.
    static bool isRouteWord(std::string_view text);

    // A gateway of the tunnel's address range 10.32.B.C with B and C in 1..255.
    static bool isTunnelGateway(std::uint32_t hostOrder);
};

} // namespace zkhelper
