#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

// Small POSIX socket helpers shared by the relays.
namespace tunnel {

// "host:port" or "[v6]:port" split into host and port; nullopt when there is
// no port or it is not a number from 1 to 65535.
struct HostPort
{
    std::string host;
    unsigned short port = 0;
};
std::optional<HostPort> splitHostPort(const std::string &text, bool allowPortZero = false);

// A resolved address (IPv4 or IPv6).
struct Address
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    bool operator==(const Address &other) const;
};

// Resolves host and port to every address the system resolver gives, in its
// order (a numeric host at once, to itself alone), within `limit` (a
// resolver that hangs is left behind on a thread of its own; it can no longer
// touch the caller).
bool resolveAll(const HostPort &where, int socketType, std::chrono::milliseconds limit, std::vector<Address> &out,
                std::string &error);
// The first of them: for addresses a socket is bound to, not dialled.
bool resolve(const HostPort &where, int socketType, std::chrono::milliseconds limit, Address &out, std::string &error);

// Runs `attempt` on each resolved address in the resolver's order with the
// time left of `limit`, until one succeeds (true). When all fail, `error`
// holds the last one's error.
bool dialEach(const HostPort &where, int socketType, std::chrono::milliseconds limit,
              const std::function<bool(const Address &, std::chrono::milliseconds left, std::string &error)> &attempt,
              std::string &error);

// "ip:port" ("[ip]:port" for IPv6) of an address.
std::string toText(const Address &address);
std::string localText(int fd);
std::string peerText(int fd);

// Connects a new TCP socket (close-on-exec, TCP_NODELAY) to `where` within
// `limit`, trying each address of a name in turn; the descriptor, or -1
// with `error` set (the last address's error).
int connectTcp(const HostPort &where, std::chrono::milliseconds limit, std::string &error);

// A close-on-exec duplicate for the host, or -1 with `error` set.
int duplicateForHost(int fd, std::string &error);

// Gives a datagram socket room for bursts: `bytes` of receive and send
// buffer (beyond the system's limit where the process may, else up to it).
// A relay whose reader is held up for a few milliseconds then loses nothing.
void widenDatagramBuffers(int fd, int bytes = 4 << 20);

// Slots for one recvmmsg(): each as large as a datagram can be, untouched
// (so taking no memory) until the kernel writes into it.
struct DatagramSlots
{
    static constexpr std::size_t kSlots = 32;
    static constexpr std::size_t kSlotSize = 65536;
    std::unique_ptr<std::uint8_t[]> area {new std::uint8_t[kSlots * kSlotSize]};
    mmsghdr messages[kSlots];
    iovec pieces[kSlots];
    Address from[kSlots];

    // Fills what is waiting without blocking; the count (0: nothing, or an
    // error such as a connected socket's ICMP report).
    int receive(int fd);
    std::span<const std::uint8_t> datagram(int i) const
    {
        return {area.get() + static_cast<std::size_t>(i) * kSlotSize, messages[i].msg_len};
    }
};

// Datagrams kept until they leave together with one sendmmsg(); the buffers
// are reused.
class DatagramOutbox
{
public:
    void add(std::span<const std::uint8_t> datagram);
    // Sends what was added, in order (see sendDatagrams), and empties the box.
    void send(int fd, const Address *to = nullptr);

private:
    std::vector<std::vector<std::uint8_t>> m_buffers;
    std::size_t m_count = 0;
    std::vector<std::span<const std::uint8_t>> m_views;
};

// Sends each view as one datagram (to `to`, or on a connected socket to its
// peer), with one sendmmsg() per batch of up to 64; a datagram the socket
// refuses (full, or its peer gone) is lost, like a single send's.
void sendDatagrams(int fd, std::span<const std::span<const std::uint8_t>> datagrams, const Address *to = nullptr,
                   int flags = MSG_DONTWAIT | MSG_NOSIGNAL);

std::string errnoText(int error);

} // namespace tunnel
