#include "device/UdpConn.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tunnel {

namespace {

constexpr std::size_t kMaxBatch = 64;

std::string sysError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

bool ParseUDPEndpoint(const std::string &text, UdpAddress &out, std::string &error)
{
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            error = "address " + text + ": missing ']' in address";
            return false;
        }
        if (close + 1 >= text.size() || text[close + 1] != ':') {
            error = "address " + text + ": missing port in address";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            error = "address " + text + ": missing port in address";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            error = "address " + text + ": too many colons in address";
            return false;
        }
    }
    unsigned long portNumber = 0;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
        || (portNumber = std::stoul(port)) > 65535) {
        error = "address " + text + ": invalid port";
        return false;
    }
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(portNumber));
        out = UdpAddress::fromSockaddr(reinterpret_cast<sockaddr *>(&v4), sizeof v4);
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(portNumber));
        out = UdpAddress::fromSockaddr(reinterpret_cast<sockaddr *>(&v6), sizeof v6);
        return true;
    }
    error = "Failed to parse IP address: " + host;
    return false;
}

UdpConn::UdpConn(int fd, int wakeFd, bool connected) : m_fd(fd), m_wakeFd(wakeFd), m_connected(connected) {}

UdpConn::~UdpConn()
{
    ::close(m_fd);
    ::close(m_wakeFd);
}

std::shared_ptr<UdpConn> UdpConn::open(const UdpAddress &local, const UdpAddress *remote, std::string &error)
{
    const int family = remote ? remote->sockaddrPtr()->sa_family : local.sockaddrPtr()->sa_family;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = sysError("socket");
        return nullptr;
    }
    auto fail = [&](const char *what) {
        error = sysError(what);
        ::close(fd);
        return nullptr;
    };
    const int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    UdpAddress bindTo = local;
    if (bindTo.valid() && bindTo.sockaddrPtr()->sa_family != family) {
        // An IPv4 local address for an IPv6 endpoint: bind to any address.
        bindTo = UdpAddress();
    }
    if (bindTo.valid() && ::bind(fd, bindTo.sockaddrPtr(), bindTo.length()) < 0)
        return fail("bind");
    if (remote && ::connect(fd, remote->sockaddrPtr(), remote->length()) < 0)
        return fail("connect");
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return fail("eventfd");
    auto conn = std::shared_ptr<UdpConn>(new UdpConn(fd, wakeFd, remote != nullptr));
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) == 0)
        conn->m_local = UdpAddress::fromSockaddr(reinterpret_cast<sockaddr *>(&storage), length);
    if (remote)
        conn->m_remote = *remote;
    return conn;
}

std::shared_ptr<UdpConn> UdpConn::Dial(const UdpAddress &local, const UdpAddress &remote, std::string &error)
{
    return open(local, &remote, error);
}

std::shared_ptr<UdpConn> UdpConn::Listen(const UdpAddress &local, std::string &error)
{
    if (!local.valid()) {
        error = "listen: no local address";
        return nullptr;
    }
    return open(local, nullptr, error);
}

void UdpConn::SetMark(int value)
{
    setsockopt(m_fd, SOL_SOCKET, SO_MARK, &value, sizeof value);
}

void UdpConn::close()
{
    m_closed = true;
    const std::uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof one) < 0) {
        // one write per close cannot overflow the counter
    }
}

std::size_t UdpConn::SendBatch(std::span<const std::span<const std::uint8_t>> datagrams,
                               const UdpAddress *destination, std::string &error)
{
    if (m_closed) {
        error = "use of closed network connection";
        return 0;
    }
    if (!m_connected && (!destination || !destination->valid())) {
        error = "no known endpoint for device";
        return 0;
    }
    std::size_t sent = 0;
    while (sent < datagrams.size()) {
        mmsghdr headers[kMaxBatch];
        iovec vectors[kMaxBatch];
        const std::size_t n = std::min(kMaxBatch, datagrams.size() - sent);
        for (std::size_t i = 0; i < n; ++i) {
            vectors[i].iov_base = const_cast<std::uint8_t *>(datagrams[sent + i].data());
            vectors[i].iov_len = datagrams[sent + i].size();
            std::memset(&headers[i], 0, sizeof headers[i]);
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            if (!m_connected) {
                headers[i].msg_hdr.msg_name = const_cast<sockaddr *>(destination->sockaddrPtr());
                headers[i].msg_hdr.msg_namelen = destination->length();
            }
        }
        const int done = ::sendmmsg(m_fd, headers, static_cast<unsigned>(n), 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == ENOBUFS) {
                pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
                if (poll(fds, 2, 1000) > 0 && !(fds[1].revents & POLLIN))
                    continue;
                if (m_closed) {
                    error = "use of closed network connection";
                    return sent;
                }
                continue;
            }
            error = std::strerror(errno);
            return sent;
        }
        sent += static_cast<std::size_t>(done);
    }
    return sent;
}

int UdpConn::ReceiveBatch(std::span<Datagram> datagrams, std::string &error)
{
    const std::size_t n = std::min(kMaxBatch, datagrams.size());
    mmsghdr headers[kMaxBatch];
    iovec vectors[kMaxBatch];
    sockaddr_storage sources[kMaxBatch];
    for (;;) {
        if (m_closed) {
            error = "use of closed network connection";
            return -1;
        }
        for (std::size_t i = 0; i < n; ++i) {
            vectors[i].iov_base = datagrams[i].data;
            vectors[i].iov_len = datagrams[i].size;
            std::memset(&headers[i], 0, sizeof headers[i]);
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_name = &sources[i];
            headers[i].msg_hdr.msg_namelen = sizeof sources[i];
        }
        const int got = ::recvmmsg(m_fd, headers, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
        if (got > 0) {
            for (int i = 0; i < got; ++i) {
                datagrams[i].size = headers[i].msg_len;
                datagrams[i].source = UdpAddress::fromSockaddr(reinterpret_cast<sockaddr *>(&sources[i]),
                                                               headers[i].msg_hdr.msg_namelen);
                if (headers[i].msg_hdr.msg_flags & MSG_TRUNC)
                    datagrams[i].size = 0; // reported by the caller as too long
            }
            return got;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN) {
            // Errors of earlier sends (ICMP unreachable) surface here; they
            // do not end the reader.
            if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)
                continue;
            error = std::strerror(errno);
            return -1;
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR) {
            error = sysError("poll");
            return -1;
        }
    }
}

} // namespace tunnel
