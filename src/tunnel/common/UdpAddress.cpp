#include "common/UdpAddress.h"

#include <arpa/inet.h>
#include <cstring>

namespace tunnel {

UdpAddress UdpAddress::fromSockaddr(const sockaddr *address, socklen_t length)
{
    UdpAddress out;
    if (address && length <= sizeof out.m_storage
        && ((address->sa_family == AF_INET && length >= sizeof(sockaddr_in))
            || (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))))
        std::memcpy(&out.m_storage, address, length);
    return out;
}

socklen_t UdpAddress::length() const
{
    if (m_storage.ss_family == AF_INET)
        return sizeof(sockaddr_in);
    if (m_storage.ss_family == AF_INET6)
        return sizeof(sockaddr_in6);
    return 0;
}

std::uint16_t UdpAddress::port() const
{
    if (m_storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&m_storage)->sin_port);
    if (m_storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&m_storage)->sin6_port);
    return 0;
}

const std::uint8_t *UdpAddress::ipBytes() const
{
    if (m_storage.ss_family == AF_INET)
        return reinterpret_cast<const std::uint8_t *>(&reinterpret_cast<const sockaddr_in *>(&m_storage)->sin_addr);
    return reinterpret_cast<const std::uint8_t *>(&reinterpret_cast<const sockaddr_in6 *>(&m_storage)->sin6_addr);
}

std::string UdpAddress::toString() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (m_storage.ss_family == AF_INET) {
        inet_ntop(AF_INET, ipBytes(), text, sizeof text);
        return std::string(text) + ":" + std::to_string(port());
    }
    if (m_storage.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, ipBytes(), text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(port());
    }
    return {};
}

bool UdpAddress::operator==(const UdpAddress &other) const
{
    return m_storage.ss_family == other.m_storage.ss_family && port() == other.port()
        && (!valid() || std::memcmp(ipBytes(), other.ipBytes(), ipSize()) == 0);
}

} // namespace tunnel
