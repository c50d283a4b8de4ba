#include "SocketAddress.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace tunnel {

std::string errnoText(int error)
{
    return std::strerror(error);
}

std::optional<HostPort> splitHostPort(const std::string &text, bool allowPortZero)
{
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty() || port.empty() || port.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if ((value == 0 && !allowPortZero) || value > 65535)
        return std::nullopt;
    return HostPort {host, static_cast<unsigned short>(value)};
}

bool Address::operator==(const Address &other) const
{
    if (family() != other.family())
        return false;
    if (family() == AF_INET) {
        auto a = reinterpret_cast<const sockaddr_in *>(&storage);
        auto b = reinterpret_cast<const sockaddr_in *>(&other.storage);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (family() == AF_INET6) {
        auto a = reinterpret_cast<const sockaddr_in6 *>(&storage);
        auto b = reinterpret_cast<const sockaddr_in6 *>(&other.storage);
        return a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return false;
}

namespace {

bool numeric(const HostPort &where, Address &out)
{
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out.storage);
    if (inet_pton(AF_INET, where.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(where.port);
        out.length = sizeof(sockaddr_in);
        return true;
    }
    out.storage = {};
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out.storage);
    if (inet_pton(AF_INET6, where.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(where.port);
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    out.storage = {};
    return false;
}

struct Lookup
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    std::vector<Address> addresses;
};

} // namespace

bool resolveAll(const HostPort &where, int socketType, std::chrono::milliseconds limit, std::vector<Address> &out,
                std::string &error)
{
    out.clear();
    Address literal;
    if (numeric(where, literal)) {
        out.push_back(literal);
        return true;
    }

    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, where, socketType] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = socketType;
        addrinfo *list = nullptr;
        int status = getaddrinfo(where.host.c_str(), std::to_string(where.port).c_str(), &hints, &list);
        std::lock_guard guard(lookup->lock);
        lookup->status = status;
        for (addrinfo *entry = status == 0 ? list : nullptr; entry; entry = entry->ai_next) {
            if (!entry->ai_addr || entry->ai_addrlen > sizeof(sockaddr_storage)
                || (entry->ai_family != AF_INET && entry->ai_family != AF_INET6))
                continue;
            Address address;
            std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
            address.length = entry->ai_addrlen;
            lookup->addresses.push_back(address);
        }
        if (status == 0 && lookup->addresses.empty())
            lookup->status = EAI_NONAME;
        if (list)
            freeaddrinfo(list);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock guard(lookup->lock);
    if (!lookup->done.wait_for(guard, limit, [&] { return lookup->finished; })) {
        error = "lookup " + where.host + ": timed out";
        return false;
    }
    if (lookup->status != 0) {
        error = "lookup " + where.host + ": " + gai_strerror(lookup->status);
        return false;
    }
    out = lookup->addresses;
    return true;
}

bool resolve(const HostPort &where, int socketType, std::chrono::milliseconds limit, Address &out, std::string &error)
{
    std::vector<Address> all;
    if (!resolveAll(where, socketType, limit, all, error))
        return false;
    out = all.front();
    return true;
}

bool dialEach(const HostPort &where, int socketType, std::chrono::milliseconds limit,
              const std::function<bool(const Address &, std::chrono::milliseconds left, std::string &error)> &attempt,
              std::string &error)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Address> addresses;
    if (!resolveAll(where, socketType, limit, addresses, error))
        return false;
    for (const Address &address : addresses) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (error.empty())
                error = "dial " + toText(address) + ": i/o timeout";
            return false;
        }
        error.clear();
        if (attempt(address, left, error))
            return true;
    }
    return false;
}

std::string toText(const Address &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family() == AF_INET) {
        auto v4 = reinterpret_cast<const sockaddr_in *>(&address.storage);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (address.family() == AF_INET6) {
        auto v6 = reinterpret_cast<const sockaddr_in6 *>(&address.storage);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    return "null";
}

std::string localText(int fd)
{
    Address address;
    address.length = sizeof address.storage;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address.storage), &address.length) != 0)
        return "null";
    return toText(address);
}

std::string peerText(int fd)
{
    Address address;
    address.length = sizeof address.storage;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address.storage), &address.length) != 0)
        return "null";
    return toText(address);
}

namespace {

// One connection attempt to one address within `limit`.
int connectOne(const Address &address, std::chrono::milliseconds limit, std::string &error)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int fd = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = "socket: " + errnoText(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (connect(fd, address.get(), address.length) != 0) {
        if (errno != EINPROGRESS) {
            error = "dial tcp " + toText(address) + ": " + errnoText(errno);
            close(fd);
            return -1;
        }
        pollfd pending {fd, POLLOUT, 0};
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                error = "dial tcp " + toText(address) + ": i/o timeout";
                close(fd);
                return -1;
            }
            int ready = poll(&pending, 1, static_cast<int>(left.count()));
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR) {
                error = "dial tcp " + toText(address) + ": " + errnoText(errno);
                close(fd);
                return -1;
            }
        }
        int status = 0;
        socklen_t length = sizeof status;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length);
        if (status != 0) {
            error = "dial tcp " + toText(address) + ": " + errnoText(status);
            close(fd);
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

int connectTcp(const HostPort &where, std::chrono::milliseconds limit, std::string &error)
{
    int fd = -1;
    dialEach(where, SOCK_STREAM, limit,
             [&](const Address &address, std::chrono::milliseconds left, std::string &why) {
                 fd = connectOne(address, left, why);
                 return fd >= 0;
             },
             error);
    return fd;
}

int duplicateForHost(int fd, std::string &error)
{
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        error = "dup: " + errnoText(errno);
    return copy;
}

void widenDatagramBuffers(int fd, int bytes)
{
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int DatagramSlots::receive(int fd)
{
    for (std::size_t i = 0; i < kSlots; ++i) {
        pieces[i] = {area.get() + i * kSlotSize, kSlotSize};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &from[i].storage;
        messages[i].msg_hdr.msg_namelen = sizeof from[i].storage;
    }
    int got = recvmmsg(fd, messages, kSlots, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < got; ++i)
        from[i].length = messages[i].msg_hdr.msg_namelen;
    return got < 0 ? 0 : got;
}

void sendDatagrams(int fd, std::span<const std::span<const std::uint8_t>> datagrams, const Address *to, int flags)
{
    constexpr std::size_t kMost = 64;
    while (!datagrams.empty()) {
        const std::size_t count = std::min(datagrams.size(), kMost);
        mmsghdr messages[kMost];
        iovec pieces[kMost];
        for (std::size_t i = 0; i < count; ++i) {
            pieces[i] = {const_cast<std::uint8_t *>(datagrams[i].data()), datagrams[i].size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            if (to) {
                messages[i].msg_hdr.msg_name = const_cast<sockaddr *>(to->get());
                messages[i].msg_hdr.msg_namelen = to->length;
            }
        }
        std::size_t done = 0;
        while (done < count) {
            int sent = sendmmsg(fd, messages + done, static_cast<unsigned>(count - done), flags);
            if (sent < 0 && errno == EINTR)
                continue;
            done += sent > 0 ? static_cast<std::size_t>(sent) : 1; // the refused one is skipped
        }
        datagrams = datagrams.subspan(count);
    }
}

void DatagramOutbox::add(std::span<const std::uint8_t> datagram)
{
    if (m_count == m_buffers.size())
        m_buffers.emplace_back();
    m_buffers[m_count++].assign(datagram.begin(), datagram.end());
}

void DatagramOutbox::send(int fd, const Address *to)
{
    m_views.assign(m_buffers.begin(), m_buffers.begin() + static_cast<std::ptrdiff_t>(m_count));
    sendDatagrams(fd, m_views, to);
    m_count = 0;
}

} // namespace tunnel
