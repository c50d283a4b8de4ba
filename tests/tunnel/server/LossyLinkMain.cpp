// lossy_udp_link: a UDP hop that loses and delays datagrams, for tests that
// need a bad link where the kernel offers no netem queueing discipline.
//
//   lossy_udp_link --bind <ipv4> --to <ipv4:port> --loss <percent> --delay <ms>
//
// Prints "port <n>" once listening. The first sender becomes the client; what
// it sends goes to --to, and what comes back goes to the client. Each
// datagram, either way, is dropped with the given chance (a fixed seed, so a
// run is repeatable) or else sent after the delay. Runs until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Pending
{
    Clock::time_point due;
    int fd;
    sockaddr_in to;
    std::vector<char> bytes;
};

bool parseAddress(const std::string &text, sockaddr_in &out)
{
    const auto colon = text.rfind(':');
    out = {};
    out.sin_family = AF_INET;
    if (colon == std::string::npos || inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) != 1)
        return false;
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535)
        return false;
    out.sin_port = htons(static_cast<unsigned short>(port));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string bindText = "127.0.0.1", toText;
    double loss = 0;
    int delayMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--bind")
            bindText = argv[i + 1];
        else if (flag == "--to")
            toText = argv[i + 1];
        else if (flag == "--loss")
            loss = std::stod(argv[i + 1]) / 100.0;
        else if (flag == "--delay")
            delayMs = std::stoi(argv[i + 1]);
    }
    sockaddr_in listenAt {}, target {};
    if (!parseAddress(bindText + ":1", listenAt) || !parseAddress(toText, target)) {
        std::fprintf(stderr, "lossy_udp_link: bad --bind or --to\n");
        return 2;
    }
    listenAt.sin_port = 0;
    const int outside = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int inside = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof listenAt;
    if (outside < 0 || inside < 0 || bind(outside, reinterpret_cast<sockaddr *>(&listenAt), sizeof listenAt) != 0
        || getsockname(outside, reinterpret_cast<sockaddr *>(&listenAt), &length) != 0) {
        std::perror("lossy_udp_link");
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    std::printf("port %u\n", ntohs(listenAt.sin_port));
    std::fflush(stdout);

    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::deque<Pending> queue; // due times only grow: one fixed delay
    sockaddr_in client {};
    bool haveClient = false;
    std::vector<char> buffer(65536);
    for (;;) {
        int waitMs = -1;
        if (!queue.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - Clock::now()).count();
            waitMs = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd fds[3] = {{outside, POLLIN, 0}, {inside, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 3, waitMs) < 0)
            continue;
        if (fds[2].revents)
            return 0;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from {};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n < 0)
                continue;
            if (i == 0) {
                client = from;
                haveClient = true;
            } else if (!haveClient) {
                continue;
            }
            if (chance(random) < loss)
                continue;
            queue.push_back({Clock::now() + std::chrono::milliseconds(delayMs), i == 0 ? inside : outside,
                             i == 0 ? target : client, std::vector<char>(buffer.begin(), buffer.begin() + n)});
        }
        while (!queue.empty() && queue.front().due <= Clock::now()) {
            const Pending &p = queue.front();
            sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&p.to), sizeof p.to);
            queue.pop_front();
        }
    }
}
