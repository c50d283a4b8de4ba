#pragma once

#include <memory>
#include <string>
#include <vector>

// The machine's network interfaces as the tunnel's address choice and network
// watch read them, behind a small interface so tests hand in a fixed list.
// Example of one entry: {"en0", readable, {"fe80::1/64", "192.168.1.20/24"}}.
namespace tunnel {

struct NetworkInterface
{
    std::string name;
    // False when the interface's addresses could not be read (it is skipped).
    bool readable = true;
    // Address "/" prefix length, in the order the system lists them.
    std::vector<std::string> addresses;
};

class InterfaceLister
{
public:
    virtual ~InterfaceLister() = default;
    // Every interface with its addresses; false with `error` when the list
    // cannot be read at all.
    virtual bool list(std::vector<NetworkInterface> &out, std::string &error) = 0;

    // The system's list (getifaddrs); interfaces in first-seen order.
    static std::shared_ptr<InterfaceLister> system();
};

// Picks the local address the next UDP socket of the mobile flavour binds to:
// the Wi-Fi address of "en0" (one beginning with "192." or "172."; the last
// such wins), else the first address of "pdp_ip0" when it begins with "10.",
// else "" (any address). Calls alternate: the 1st, 3rd, 5th ... search, the
// others answer "". The desktop flavour always answers "" and lists nothing.
// One per tunnel; not thread-safe (the device calls it under its socket lock).
class LocalAddressChoice
{
public:
    LocalAddressChoice(bool mobile, std::shared_ptr<InterfaceLister> interfaces)
        : m_mobile(mobile), m_interfaces(std::move(interfaces))
    {
    }
    std::string GetNetworkInterface();
    // Searches so far (every call of the mobile flavour counts).
    int queryCount() const { return m_queryCount; }

private:
    bool m_mobile;
    std::shared_ptr<InterfaceLister> m_interfaces;
    int m_queryCount = 0;
};

// True for the private Wi-Fi ranges the address choice and the network watch
// look for on "en0": the text begins with "192." or "172.".
bool isWifiAddress(const std::string &prefixText);
// "192.168.1.20/24" -> "192.168.1.20".
std::string addressPart(const std::string &prefixText);

} // namespace tunnel
