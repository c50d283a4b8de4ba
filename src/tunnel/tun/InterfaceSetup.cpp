/*
 * Turns address text into an InterfaceAddress and applies it to a network interface through ioctl
 * calls on a throwaway IPv4 socket. The parser's `given` flag decides whether the address and
 * netmask steps run; the MTU and link state are set either way. The first refusal ends the
 * sequence, and steps already applied stay in place.
 */
#include "tun/InterfaceSetup.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunnel {

bool parseInterfaceAddress(const std::string &text, InterfaceAddress &out)
{
    out = InterfaceAddress();
    if (text.empty() || text == "0.0.0.0/0")
        return true;
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    if (slash != std::string::npos) {
        const std::string length = text.substr(slash + 1);
        // At most two digits, so std::stoi cannot throw or overflow and a sign or space is
        // refused.
        if (length.empty() || length.size() > 2 || length.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out.prefix = std::stoi(length);
        if (out.prefix < 1 || out.prefix > 32)
            return false;
    }
    if (inet_pton(AF_INET, address.c_str(), &out.address) != 1)
        return false;
    // Set only after every check has passed, so a refused text leaves `given` false.
    out.given = true;
    return true;
}

// Gives the interface the MTU the engine pads for, its address (when the
// configuration names one) and its link state, as `ip link`/`ip addr` would.
bool configureInterface(const std::string &name, const InterfaceAddress &address, int mtu, std::string &why)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    auto request = [&] {
        ifreq r {};
        std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
        return r;
    };
    auto failed = [&](const char *what) {
        // The message is built before close(), which may overwrite errno.
        why = name + ": " + what + ": " + std::strerror(errno);
        close(fd);
        return false;
    };
    ifreq r = request();
    r.ifr_mtu = mtu;
    if (ioctl(fd, SIOCSIFMTU, &r) != 0)
        return failed("mtu");
    if (address.given) {
        r = request();
        auto *in = reinterpret_cast<sockaddr_in *>(&r.ifr_addr);
        in->sin_family = AF_INET;
        in->sin_addr = address.address;
        if (ioctl(fd, SIOCSIFADDR, &r) != 0)
            return failed("address");
        // The address and netmask share a union in ifreq, so the request starts afresh. The
        // netmask must follow the address, since setting an address makes the kernel choose a mask
        // of its own.
        r = request();
        in = reinterpret_cast<sockaddr_in *>(&r.ifr_netmask);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(address.prefix == 32 ? 0xffffffffu : ~(0xffffffffu >> address.prefix));
        if (ioctl(fd, SIOCSIFNETMASK, &r) != 0)
            return failed("netmask");
    }
    r = request();
    if (ioctl(fd, SIOCGIFFLAGS, &r) != 0)
        return failed("flags");
    // SIOCSIFFLAGS takes the whole flag word, so IFF_UP is added to the flags just read.
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &r) != 0)
        return failed("link up");
    close(fd);
    return true;
}

} // namespace tunnel
