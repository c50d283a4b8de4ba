#pragma once

#include <QString>

#include <optional>

// Checks of the address, port and name texts that go into the tunnel
// configuration and into the helper tool's operands.
class AddressText
{
public:
    // A dotted-quad IPv4 address as inet_pton reads it (four decimal parts,
    // no leading zeros, nothing else).
    static bool isIPv4(const QString &text);
    // The address in host byte order.
    static std::optional<quint32> parseIPv4(const QString &text);
    // An address usable as a next hop: IPv4, and not 0.0.0.0,
    // 255.255.255.255, loopback (127/8) or multicast (224/4).
    static bool isGatewayAddress(const QString &text);
    // A dotted-quad mask with contiguous one bits: its prefix length.
    static std::optional<int> maskPrefix(const QString &text);
    // A decimal port 1..65535 (digits only, no sign, no spaces).
    static bool isPort(const QString &text);
    // A network interface name: a letter, then up to 14 letters, digits,
    // '_', '.' or '-'.
    static bool isInterfaceName(const QString &text);
};
