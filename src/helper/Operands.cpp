/*
 * Validates operand text and converts addresses between dotted-quad text and 32-bit integers,
 * using no shared state. Integers are in host byte order, so the first octet sits in the top eight
 * bits and the shifts and masks work the same on any machine. The IPv4 text checks for gateways
 * and masks go through parseIPv4 first, then test the number.
 */
#include "Operands.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>

namespace zkhelper {

std::optional<std::uint32_t> Operands::parseIPv4(std::string_view text)
{
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    // inet_pton stops at the first NUL, so without this filter text with an embedded NUL could
    // pass on its leading part alone.
    for (char c : text) {
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return std::nullopt;
    }
    const std::string s(text);
    in_addr addr{};
    if (inet_pton(AF_INET, s.c_str(), &addr) != 1)
        return std::nullopt;
    return ntohl(addr.s_addr);
}

bool Operands::isIPv6(std::string_view text)
{
    if (text.empty() || text.size() > 45)
        return false;
    // The filter also rejects a zone suffix such as %en0.
    for (char c : text) {
        if (!(c == ':' || c == '.' || std::isxdigit(static_cast<unsigned char>(c))))
            return false;
    }
    const std::string s(text);
    in6_addr addr{};
    return inet_pton(AF_INET6, s.c_str(), &addr) == 1;
}

std::string Operands::formatIPv4(std::uint32_t hostOrder)
{
    return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "."
        + std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

bool Operands::isGatewayAddress(std::string_view text)
{
    const auto a = parseIPv4(text);
    if (!a)
        return false;
    const std::uint32_t v = *a;
    if (v == 0 || v == 0xFFFFFFFFu)
        return false;
    if ((v >> 24) == 127)
        return false;
    if ((v >> 28) == 0xE)
        return false;
    return true;
}

std::optional<int> Operands::maskToPrefix(std::string_view mask)
{
    const auto m = parseIPv4(mask);
    if (!m)
        return std::nullopt;
    const std::uint32_t v = *m;
    int prefix = 0;
    while (prefix < 32 && (v & (0x80000000u >> prefix)))
        ++prefix;
    const std::uint32_t expected = prefix == 0 ? 0 : (0xFFFFFFFFu << (32 - prefix));
    if (v != expected)
        return std::nullopt;
    return prefix;
}

int Operands::impliedPrefix(std::uint32_t v)
{
    if (v == 0)
        return 0;
    int prefix = 32;
    while (prefix > 8 && (v & 0xFFu) == 0) {
        v >>= 8;
        prefix -= 8;
    }
    return prefix;
}

bool Operands::isRouteWord(std::string_view text)
{
    return !text.empty() && text.size() <= 32
        && std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool Operands::isInterfaceName(std::string_view text)
{
    // IFNAMSIZ is 16, the terminating NUL included.
    if (text.empty() || text.size() > 15 || text == "." || text == "..")
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, 0xA0 would be negative and never equal the constant, hence the
        // unsigned copy.
        const auto b = static_cast<unsigned char>(c);
        return b == '/' || b == ':' || b == 0 || b == ' ' || (b >= '\t' && b <= '\r') || b == 0xA0;
    });
}

bool Operands::isTunnelGateway(std::uint32_t v)
{
    const std::uint32_t b = (v >> 8) & 0xFF;
    const std::uint32_t c = v & 0xFF;
    return (v >> 16) == ((10u << 8) | 32u) && b >= 1 && c >= 1;
}

} // namespace zkhelper
