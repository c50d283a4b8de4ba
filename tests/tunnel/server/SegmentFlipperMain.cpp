// tcp_segment_flipper: a hop between two TUN interfaces that damages TCP
// data the way a bad path does, after its sender's checksum: of the TCP
// segments with payload that leave through the near interface, every Nth
// reaches the far one with one payload byte changed and its checksums left
// as they were. Everything else passes unchanged, either way.
//
//   tcp_segment_flipper --near <name> --far <name> --every <n>
//
// Creates both interfaces (plain TUN, no offload header) in its network
// namespace and prints "ready" once they exist; the caller moves them and
// gives them their addresses. Runs until SIGINT or SIGTERM, then prints
// "flipped <k> of <n>": segments damaged of the TCP segments with payload
// that went near to far.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int openTun(const std::string &name)
{
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Where the TCP payload of an IPv4 or IPv6 packet (no extension headers)
// starts and how long it is; false for anything else.
bool tcpPayload(const std::uint8_t *p, std::size_t n, std::size_t &at, std::size_t &length)
{
    std::size_t tcp = 0;
    if (n >= 20 && (p[0] >> 4) == 4 && p[9] == 6 && (p[6] & 0x3f) == 0 && p[7] == 0)
        tcp = (p[0] & 0x0f) * 4u;
    else if (n >= 40 && (p[0] >> 4) == 6 && p[6] == 6)
        tcp = 40;
    else
        return false;
    if (tcp + 20 > n)
        return false;
    at = tcp + (p[tcp + 12] >> 4) * 4u;
    if (at > n)
        return false;
    length = n - at;
    return length > 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string nearName, farName;
    long every = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--near")
            nearName = value;
        else if (flag == "--far")
            farName = value;
        else if (flag == "--every")
            every = std::strtol(value.c_str(), nullptr, 10);
        else {
            std::fprintf(stderr, "tcp_segment_flipper: unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (nearName.empty() || farName.empty() || every <= 0) {
        std::fprintf(stderr, "tcp_segment_flipper: --near, --far and --every are needed\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int stop = signalfd(-1, &signals, SFD_CLOEXEC);
    const int nearFd = openTun(nearName), farFd = openTun(farName);
    if (stop < 0 || nearFd < 0 || farFd < 0) {
        std::fprintf(stderr, "tcp_segment_flipper: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::uint64_t carried = 0, flipped = 0;
    std::uint8_t packet[65536];
    pollfd fds[3] = {{stop, POLLIN, 0}, {nearFd, POLLIN, 0}, {farFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        for (int side = 1; side <= 2; ++side) {
            if (!(fds[side].revents & POLLIN))
                continue;
            // What is waiting goes on in one run (up to 64), as a burst came.
            for (int run = 0; run < 64; ++run) {
                const ssize_t n = ::read(fds[side].fd, packet, sizeof packet);
                if (n <= 0)
                    break;
                std::size_t at = 0, length = 0;
                if (side == 1 && tcpPayload(packet, static_cast<std::size_t>(n), at, length)
                    && ++carried % static_cast<std::uint64_t>(every) == 0) {
                    packet[at + length / 2] ^= 0xff;
                    ++flipped;
                }
                if (::write(side == 1 ? farFd : nearFd, packet, static_cast<std::size_t>(n)) < 0) {
                    // a packet the other side refuses (interface down) is lost, as on a wire
                }
            }
        }
    }
    std::printf("flipped %llu of %llu\n", static_cast<unsigned long long>(flipped),
                static_cast<unsigned long long>(carried));
    std::fflush(stdout);
    return 0;
}
