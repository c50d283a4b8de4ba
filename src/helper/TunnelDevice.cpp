#include "TunnelDevice.h"

#include "AddressRule.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace zkhelper {

namespace {

bool isDeviceName(const std::string &name)
{
    return !name.empty() && name.size() < IFNAMSIZ
        && std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// A route netlink socket for requests that the kernel answers at once.
class Netlink
{
public:
    Netlink()
    {
        m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (m_fd >= 0) {
            timeval bound{2, 0};
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        }
    }
    ~Netlink()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;
    bool ok() const { return m_fd >= 0; }

    // Sends one request (its header's length set) and reads its answer:
    // 0, or the kernel's error number. Dump requests hand every message to
    // each until the end of the dump.
    int send(nlmsghdr *h, const std::function<void(const nlmsghdr *)> &each = {})
    {
        h->nlmsg_seq = ++m_seq;
        h->nlmsg_flags |= NLM_F_REQUEST | (each ? 0 : NLM_F_ACK);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(m_fd, h, h->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
            return errno;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            int left = static_cast<int>(n);
            for (auto *m = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(m, static_cast<unsigned>(left));
                 m = NLMSG_NEXT(m, left)) {
                if (m->nlmsg_seq != m_seq)
                    continue;
                if (m->nlmsg_type == NLMSG_DONE)
                    return 0;
                if (m->nlmsg_type == NLMSG_ERROR) {
                    const auto *e = static_cast<const nlmsgerr *>(NLMSG_DATA(m));
                    return -e->error;
                }
                if (each)
                    each(m);
            }
        }
    }

private:
    int m_fd = -1;
    unsigned m_seq = 0;
};

// A request of the kernel: its header and body, the rest zero.
template<typename Body>
struct Request
{
    nlmsghdr header;
    Body body;
    char attributes[128];
};

template<typename Body>
Request<Body> request(unsigned short type, unsigned short flags = 0)
{
    Request<Body> r{};
    r.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    r.header.nlmsg_type = type;
    r.header.nlmsg_flags = flags;
    return r;
}

void addAttribute(nlmsghdr *h, std::size_t room, unsigned short type, const void *data, std::size_t size)
{
    const std::size_t length = RTA_LENGTH(size);
    if (NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(length) > room)
        return;
    auto *a = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(h) + NLMSG_ALIGN(h->nlmsg_len));
    a->rta_type = type;
    a->rta_len = static_cast<unsigned short>(length);
    std::memcpy(RTA_DATA(a), data, size);
    h->nlmsg_len = static_cast<unsigned>(NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(length));
}

} // namespace

std::string TunnelDevice::encode() const
{
    return name + " " + std::to_string(index) + " " + (tap ? "tap" : "tun") + " " + std::to_string(netns) + "\n";
}

std::optional<TunnelDevice> TunnelDevice::decode(const std::string &text)
{
    std::istringstream in(text);
    TunnelDevice d;
    std::string index, kind, netns, rest;
    if (!(in >> d.name >> index >> kind >> netns) || (in >> rest) || !isDeviceName(d.name) || index.empty()
        || index.size() > 9 || !std::all_of(index.begin(), index.end(), ::isdigit) || (kind != "tun" && kind != "tap")
        || netns.empty() || netns.size() > 20 || !std::all_of(netns.begin(), netns.end(), ::isdigit))
        return std::nullopt;
    d.index = std::stoi(index);
    d.tap = kind == "tap";
    d.netns = std::stoull(netns);
    if (d.index <= 0)
        return std::nullopt;
    return d;
}

unsigned long long TunnelDevice::currentNetns()
{
    struct stat st {};
    return stat("/proc/self/ns/net", &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

TunnelDevice::Held TunnelDevice::make(bool tap, std::string *why)
{
    Held held;
    const auto fail = [&](const std::string &text) {
        drop(held);
        if (why)
            *why = "cannot make the tunnel's device: " + text;
        return std::move(held);
    };
    held.fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (held.fd < 0)
        return fail(std::string("/dev/net/tun: ") + std::strerror(errno));
    ifreq request{};
    request.ifr_flags = static_cast<short>((tap ? IFF_TAP : IFF_TUN) | IFF_NO_PI | IFF_TUN_EXCL);
    std::strcpy(request.ifr_name, tap ? "tap%d" : "tun%d");
    if (ioctl(held.fd, TUNSETIFF, &request) != 0)
        return fail(std::string("TUNSETIFF: ") + std::strerror(errno));
    TunnelDevice d;
    d.name = request.ifr_name;
    d.tap = tap;
    d.index = static_cast<int>(if_nametoindex(d.name.c_str()));
    d.netns = currentNetns();
    if (!isDeviceName(d.name) || d.index <= 0 || d.netns == 0)
        return fail("the new device cannot be named");
    std::string refused;
    if (!addressrule::AddressRule::refuseRouterAdvertisements(d.name, &refused))
        return fail(refused);
    held.device = d;
    held.made = true;
    return held;
}

bool TunnelDevice::keep(Held &held, std::string *why)
{
    if (held.fd < 0 || ioctl(held.fd, TUNSETPERSIST, 1) != 0) {
        if (why)
            *why = std::string("cannot keep the tunnel's device: ") + std::strerror(errno);
        drop(held);
        return false;
    }
    close(held.fd);
    held.fd = -1;
    return true;
}

void TunnelDevice::drop(Held &held)
{
    if (held.fd >= 0)
        close(held.fd);
    held.fd = -1;
}

bool TunnelDevice::remove() const
{
    if (currentNetns() != netns)
        return false;
    // Another device by now (or none): the recorded one is gone.
    if (static_cast<int>(if_nametoindex(name.c_str())) != index)
        return true;
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ifreq request{};
    request.ifr_flags = static_cast<short>((tap ? IFF_TAP : IFF_TUN) | IFF_NO_PI);
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        const int error = errno;
        close(fd);
        // Held by a process (EBUSY), or a device of another kind by that name.
        return error != EBUSY && static_cast<int>(if_nametoindex(name.c_str())) != index;
    }
    // Attached: when it is still the recorded device it goes as the
    // descriptor closes; a device that this attach made instead goes too.
    if (static_cast<int>(if_nametoindex(name.c_str())) == index)
        ioctl(fd, TUNSETPERSIST, 0);
    close(fd);
    return static_cast<int>(if_nametoindex(name.c_str())) != index;
}

bool TunnelDevice::takeDown(const std::string &link, std::string *why)
{
    const auto fail = [&](const std::string &what, int error) {
        if (why)
            *why = "cannot take " + link + " down: " + what + ": " + std::strerror(error);
        return false;
    };
    const int index = static_cast<int>(if_nametoindex(link.c_str()));
    if (index <= 0)
        return true;
    Netlink netlink;
    if (!netlink.ok())
        return fail("netlink", errno);
    auto down = request<ifinfomsg>(RTM_NEWLINK);
    down.body.ifi_family = AF_UNSPEC;
    down.body.ifi_index = index;
    down.body.ifi_change = IFF_UP;
    down.body.ifi_flags = 0;
    int error = netlink.send(&down.header);
    if (error != 0 && error != ENODEV)
        return fail("link down", error);

    // Every address of the link, as the kernel lists it, is deleted.
    struct Address
    {
        ifaddrmsg message;
        std::vector<std::pair<unsigned short, std::vector<char>>> keys; // IFA_LOCAL, IFA_ADDRESS
    };
    std::vector<Address> addresses;
    auto list = request<ifaddrmsg>(RTM_GETADDR, NLM_F_DUMP);
    list.body.ifa_family = AF_UNSPEC;
    error = netlink.send(&list.header, [&](const nlmsghdr *m) {
        if (m->nlmsg_type != RTM_NEWADDR)
            return;
        const auto *a = static_cast<const ifaddrmsg *>(NLMSG_DATA(m));
        if (static_cast<int>(a->ifa_index) != index)
            return;
        Address found{*a, {}};
        int len = static_cast<int>(IFA_PAYLOAD(m));
        for (const rtattr *at = IFA_RTA(a); RTA_OK(at, len); at = RTA_NEXT(at, len)) {
            if (at->rta_type == IFA_LOCAL || at->rta_type == IFA_ADDRESS) {
                const char *data = static_cast<const char *>(RTA_DATA(at));
                found.keys.emplace_back(at->rta_type, std::vector<char>(data, data + RTA_PAYLOAD(at)));
            }
        }
        addresses.push_back(std::move(found));
    });
    if (error != 0)
        return fail("address listing", error);
    for (const Address &a : addresses) {
        auto del = request<ifaddrmsg>(RTM_DELADDR);
        del.body = a.message;
        for (const auto &[type, bytes] : a.keys)
            addAttribute(&del.header, sizeof del, type, bytes.data(), bytes.size());
        error = netlink.send(&del.header);
        // Gone meanwhile (the link's IPv6 addresses leave with the link).
        if (error != 0 && error != EADDRNOTAVAIL && error != ENODEV && error != ESRCH && error != ENOENT)
            return fail("address removal", error);
    }
    return true;
}

} // namespace zkhelper
