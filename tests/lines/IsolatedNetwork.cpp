/*
 * Creates a private network by unsharing the network namespace on a thread started for one call,
 * so the calling thread keeps its own network. The setup result decides whether the work runs, and
 * the caller gets it once the thread has been joined.
 */
#include "IsolatedNetwork.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace isolatednet {

namespace {

bool setUp()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    // A socket belongs to the namespace it is created in, so it must be opened after unshare for
    // the ioctls to act on the new loopback.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = true;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // Reading the flags first keeps those already set. Loopback has to be up before the route is
    // added, since the kernel refuses a route over a device that is down.
    ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;

    rtentry route{};
    auto *dst = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
    auto *mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask);
    dst->sin_family = AF_INET;
    ::inet_pton(AF_INET, "198.18.0.0", &dst->sin_addr);
    mask->sin_family = AF_INET;
    ::inet_pton(AF_INET, "255.254.0.0", &mask->sin_addr);
    reinterpret_cast<sockaddr_in *>(&route.rt_gateway)->sin_family = AF_INET;
    char device[] = "lo";
    route.rt_dev = device;
    route.rt_flags = RTF_UP;
    ok = ok && ::ioctl(fd, SIOCADDRT, &route) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool run(const std::function<void()> &work)
{
    bool ready = false;
    std::thread thread([&] {
        ready = setUp();
        if (ready)
            work();
    });
    thread.join();
    return ready;
}

} // namespace isolatednet
