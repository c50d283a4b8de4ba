/*
 * Accepts connections on one listening socket and copies bytes both ways between each client and a
 * port on loopback. start binds the socket and launches the acceptor thread; the acceptor adds one
 * pump thread per client, with m_mutex guarding the list of pumps. An eventfd shared by these
 * threads ends their waits when stop is called. A relay serves a single run, since m_stopping is
 * never set back to false.
 */
#include "TcpRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

TcpRelay::~TcpRelay()
{
    stop();
}

bool TcpRelay::start(const std::string &address, int port, int targetPort, std::string *why)
{
    m_targetPort = targetPort;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0) {
        *why = std::string("relay bind/listen: ") + std::strerror(errno);
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void TcpRelay::stop()
{
    // The first call does the work and later ones return, so the destructor may follow an explicit
    // stop.
    if (m_stopping.exchange(true))
        return;
    if (m_wake >= 0) {
        // Nobody reads the eventfd, so this one write keeps it readable and wakes the acceptor and
        // every pump, however many there are.
        const uint64_t v = 1;
        (void)!::write(m_wake, &v, sizeof v);
    }
    // The acceptor goes first: once it has ended, no pump can be added behind the swap below.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> pumps;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pumps.swap(m_pumps);
    }
    for (auto &t : pumps)
        t.join();
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_wake >= 0)
        ::close(m_wake);
}

void TcpRelay::acceptLoop()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pumps.emplace_back([this, client] { pump(client); });
    }
}

void TcpRelay::pump(int client)
{
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_targetPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(target, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(target);
        ::close(client);
        return;
    }
    bool openIn[2] = {true, true}; // client -> target, target -> client
    const int from[2] = {client, target};
    const int to[2] = {target, client};
    char buffer[16384];
    while (!m_stopping && (openIn[0] || openIn[1])) {
        pollfd fds[3];
        int map[3];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i)
            if (openIn[i]) {
                // map leads from a poll slot back to its direction, as a closed direction takes no
                // slot. With only target to client open, slot 0 maps to 1 and slot 1, the eventfd,
                // to -1.
                map[n] = i;
                fds[n++] = {from[i], POLLIN, 0};
            }
        map[n] = -1;
        fds[n++] = {m_wake, POLLIN, 0};
        if (::poll(fds, n, -1) < 0 && errno != EINTR)
            break;
        bool wake = false;
        for (nfds_t k = 0; k < n; ++k) {
            if (!fds[k].revents)
                continue;
            if (map[k] < 0) {
                wake = true;
                continue;
            }
            const int i = map[k];
            const ssize_t got = ::read(from[i], buffer, sizeof buffer);
            if (got <= 0) {
                // End of input or a read error closes this direction only; the half-close tells
                // the other side, while answers may still flow back.
                openIn[i] = false;
                ::shutdown(to[i], SHUT_WR);
                continue;
            }
            ssize_t done = 0;
            while (done < got) {
                // send may take fewer bytes than offered, hence the loop, and MSG_NOSIGNAL turns a
                // vanished peer into an error return instead of SIGPIPE.
                const ssize_t put = ::send(to[i], buffer + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
                if (put <= 0) {
                    openIn[0] = openIn[1] = false;
                    break;
                }
                done += put;
            }
        }
        if (wake)
            break;
    }
    ::close(client);
    ::close(target);
}
