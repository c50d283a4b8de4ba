#include "NetworkInterfaces.h"

#include "logger/Wlogger.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace tunnel {

namespace {

int prefixLength(const sockaddr *mask)
{
    if (!mask)
        return 0;
    const auto *bytes = mask->sa_family == AF_INET
        ? reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in *>(mask)->sin_addr)
        : reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in6 *>(mask)->sin6_addr);
    const std::size_t size = mask->sa_family == AF_INET ? 4 : 16;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i)
        bits += std::popcount(static_cast<unsigned>(bytes[i]));
    return bits;
}

class SystemInterfaces final : public InterfaceLister
{
public:
    bool list(std::vector<NetworkInterface> &out, std::string &error) override
    {
        ifaddrs *all = nullptr;
        if (getifaddrs(&all) != 0) {
            error = std::strerror(errno);
            return false;
        }
        out.clear();
        for (const ifaddrs *entry = all; entry; entry = entry->ifa_next) {
            NetworkInterface *found = nullptr;
            for (auto &known : out)
                if (known.name == entry->ifa_name)
                    found = &known;
            if (!found) {
                out.push_back({entry->ifa_name, true, {}});
                found = &out.back();
            }
            const sockaddr *address = entry->ifa_addr;
            if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            const void *raw = address->sa_family == AF_INET
                ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(address)->sin_addr)
                : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
            if (!inet_ntop(address->sa_family, raw, text, sizeof text))
                continue;
            found->addresses.push_back(std::string(text) + "/" + std::to_string(prefixLength(entry->ifa_netmask)));
        }
        freeifaddrs(all);
        return true;
    }
};

} // namespace

std::shared_ptr<InterfaceLister> InterfaceLister::system()
{
    static const std::shared_ptr<InterfaceLister> lister = std::make_shared<SystemInterfaces>();
    return lister;
}

bool isWifiAddress(const std::string &prefixText)
{
    return prefixText.starts_with("192.") || prefixText.starts_with("172.");
}

std::string addressPart(const std::string &prefixText)
{
    return prefixText.substr(0, prefixText.find('/'));
}

std::string LocalAddressChoice::GetNetworkInterface()
{
    if (!m_mobile)
        return "";
    if (++m_queryCount % 2 == 0)
        return "";
    std::vector<NetworkInterface> interfaces;
    std::string error;
    if (!m_interfaces || !m_interfaces->list(interfaces, error)) {
        Wlogger::SaveErrLog("获取网卡失败:" + error);
        return "";
    }
    std::string wifi, cellular;
    for (const NetworkInterface &entry : interfaces) {
        if (!entry.readable || entry.addresses.empty())
            continue;
        if (entry.name == "en0") {
            for (const std::string &address : entry.addresses)
                if (isWifiAddress(address))
                    wifi = addressPart(address);
        } else if (entry.name == "pdp_ip0") {
            const std::string first = addressPart(entry.addresses.front());
            if (first.starts_with("10."))
                cellular = first;
        }
    }
    return !wifi.empty() ? wifi : cellular;
}

} // namespace tunnel
