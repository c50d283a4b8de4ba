#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace tunnel {

// An IPv4 or IPv6 UDP address (IP and port), as a socket address.
class UdpAddress
{
public:
    UdpAddress() = default;
    static UdpAddress fromSockaddr(const sockaddr *address, socklen_t length);

    bool valid() const { return m_storage.ss_family == AF_INET || m_storage.ss_family == AF_INET6; }
    bool isV4() const { return m_storage.ss_family == AF_INET; }
    const sockaddr *sockaddrPtr() const { return reinterpret_cast<const sockaddr *>(&m_storage); }
    socklen_t length() const;
    std::uint16_t port() const;
    // The address bytes as the socket address holds them: 4 or 16 bytes.
    const std::uint8_t *ipBytes() const;
    std::size_t ipSize() const { return isV4() ? 4 : 16; }
    // "192.0.2.1:51820", "[2001:db8::1]:51820"; "" when not valid.
    std::string toString() const;
    bool operator==(const UdpAddress &other) const;

private:
    sockaddr_storage m_storage{};
};

} // namespace tunnel
