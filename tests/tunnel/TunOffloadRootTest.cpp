// The TUN offload steps against the real kernel, each case in a network
// namespace of its own thread (nothing reaches the machine):
//   - what the read path hands out of a packet whose checksum the kernel
//     left to the device, or of a TCP super-packet, is byte for byte what the
//     kernel hands out of the same packet when it does that work itself
//     (an interface without the offload header);
//   - joined writes never let a damaged segment through: the kernel drops
//     and counts it exactly as when every segment is written alone.
#include "TunnelTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <linux/if_packet.h>
#include <map>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "tun/InterfaceSetup.h"

namespace tunnel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs `body` on a thread of its own in a network namespace of its own; the
// namespace goes with the thread.
void inOwnNetworkNamespace(const std::function<void()> &body)
{
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "unshare: " << std::strerror(errno);
            return;
        }
        body();
    }).join();
}

// A TUN interface made as the engine makes it, with or without the offload
// header, its link up; null (with a failure) when the system refuses.
std::unique_ptr<NativeTun> openTun(const std::string &name, bool offload, const std::string &address = {})
{
    std::string error;
    const int fd = NativeTun::CreateTun(name, error, nullptr, offload);
    if (fd < 0) {
        ADD_FAILURE() << name << ": " << error;
        return nullptr;
    }
    auto tun = NativeTun::CreateTUNFromFile(fd, false, error);
    InterfaceAddress own;
    if (!tun || !parseInterfaceAddress(address, own) || !configureInterface(name, own, 1420, error)) {
        ADD_FAILURE() << name << ": " << error;
        return nullptr;
    }
    EXPECT_EQ(tun->offload(), offload) << name;
    return tun;
}

// The next packet out of `tun` for which `wanted` holds (the kernel sends
// packets of its own on a new link too), within 5 s; empty when none came.
Bytes readWhere(NativeTun &tun, const std::function<bool(const Bytes &)> &wanted)
{
    std::vector<std::uint8_t> buffer(1700);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string error;
        const long n = tun.Read(buffer.data(), buffer.size(), 16, error, false);
        if (n == NativeTun::kWouldBlock) {
            pollfd fd{tun.fd(), POLLIN, 0};
            poll(&fd, 1, 50);
            continue;
        }
        if (n < 0) {
            ADD_FAILURE() << "read: " << error;
            return {};
        }
        Bytes packet(buffer.begin() + 16, buffer.begin() + 16 + n);
        if (n > 0 && wanted(packet))
            return packet;
    }
    return {};
}

// "" when equal; else where the first byte differs, with the bytes there.
std::string difference(const Bytes &got, const Bytes &wanted)
{
    if (got == wanted)
        return {};
    std::size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at])
        ++at;
    const auto around = [&](const Bytes &b) {
        const std::size_t from = at & ~std::size_t(1);
        return hex({b.data() + std::min(from, b.size()), std::min<std::size_t>(4, b.size() - std::min(from, b.size()))});
    };
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(wanted.size()) + ", first difference at byte "
        + std::to_string(at) + ": " + around(got) + " where the kernel has " + around(wanted);
}

void put16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t get16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t get32(const std::uint8_t *p)
{
    return std::uint32_t(get16(p)) << 16 | get16(p + 2);
}

bool isV6(const Bytes &p)
{
    return (p[0] >> 4) == 6;
}

std::size_t ipHeaderLength(const Bytes &p)
{
    return isV6(p) ? 40 : (p[0] & 0x0f) * 4u;
}

// The sum of the pseudo header of a transport segment of `length` bytes.
std::uint16_t pseudoSum(const Bytes &p, std::uint8_t protocol, std::size_t length)
{
    const std::uint32_t sum = isV6(p) ? internetSum(p.data() + 8, 32) : internetSum(p.data() + 12, 8);
    return internetSum(nullptr, 0, sum + protocol + static_cast<std::uint32_t>(length >> 16)
                                       + static_cast<std::uint32_t>(length & 0xffff));
}

std::uint8_t protocolOf(const Bytes &p)
{
    return isV6(p) ? p[6] : p[9];
}

// Whether the transport checksum of `p` holds.
bool transportChecksumHolds(const Bytes &p)
{
    const std::size_t at = ipHeaderLength(p);
    return internetSum(p.data() + at, p.size() - at, pseudoSum(p, protocolOf(p), p.size() - at)) == 0xffff;
}

// An IPv4 or IPv6 packet with a UDP or TCP header and `payload` bytes, from
// port `port`, the IPv4 header checksum done, the transport checksum field
// holding the pseudo header's sum (as the kernel leaves it to a device that
// finishes checksums).
Bytes transportPacket(bool v6, std::uint8_t protocol, std::size_t payload, std::uint16_t port, std::uint8_t tcpFlags = 0x18)
{
    const std::size_t ip = v6 ? 40 : 20, header = protocol == 6 ? 20 : 8;
    Bytes p(ip + header + payload);
    if (v6) {
        p[0] = 0x60;
        put16(&p[4], static_cast<std::uint32_t>(header + payload));
        p[6] = protocol;
        p[7] = 64;
        inet_pton(AF_INET6, "fd16::1", &p[8]);
        inet_pton(AF_INET6, "fd16::2", &p[24]);
    } else {
        p[0] = 0x45;
        put16(&p[2], static_cast<std::uint32_t>(p.size()));
        put16(&p[4], 0x4242);
        p[6] = 0x40; // don't fragment
        p[8] = 64;
        p[9] = protocol;
        inet_pton(AF_INET, "10.216.0.1", &p[12]);
        inet_pton(AF_INET, "10.216.0.2", &p[16]);
        put16(&p[10], static_cast<std::uint16_t>(~internetSum(p.data(), 20)));
    }
    std::uint8_t *l4 = &p[ip];
    put16(l4, port);
    put16(l4 + 2, 7);
    if (protocol == 6) {
        put16(l4 + 4, 0x1234), put16(l4 + 6, 0x5678); // sequence number
        put16(l4 + 8, 0x9abc), put16(l4 + 10, 0xdef0); // acknowledgement
        l4[12] = 5 << 4;
        l4[13] = tcpFlags;
        put16(l4 + 14, 501);
    } else {
        put16(l4 + 4, static_cast<std::uint32_t>(header + payload));
    }
    for (std::size_t i = 0; i < payload; ++i)
        l4[header + i] = static_cast<std::uint8_t>(i * 29 + port);
    put16(l4 + (protocol == 6 ? 16 : 6), pseudoSum(p, protocol, header + payload));
    return p;
}

// Sets the two bytes at `at` (an even distance from the transport header)
// so that the sum from `from` on folds to 0xffff: the checksum finished
// over it computes to 0.
void sumToZero(Bytes &p, std::size_t from, std::size_t at, std::uint32_t seed = 0)
{
    p[at] = p[at + 1] = 0;
    put16(&p[at], 0xffffu - internetSum(p.data() + from, p.size() - from, seed));
}

// Sends `packet` out of interface `name` through a packet socket with the
// offload header (VIRTIO_NET_HDR_F_NEEDS_CSUM, and a TCP segment size when
// `segmentSize` is given): the packet enters the kernel's send path as a
// local packet whose checksum (and segmentation) is left to the device.
bool sendLeftToTheDevice(const std::string &name, const Bytes &packet, std::uint16_t segmentSize = 0)
{
    // Raw: the offload header is taken on raw packet sockets only; a TUN
    // interface has no link header, so the frame is the IP packet.
    const int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    int on = 1;
    if (s < 0 || setsockopt(s, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0) {
        ADD_FAILURE() << "packet socket: " << std::strerror(errno);
        if (s >= 0)
            ::close(s);
        return false;
    }
    const std::size_t ip = ipHeaderLength(packet);
    const bool tcp = protocolOf(packet) == 6;
    const auto le16 = [](std::uint8_t *p, std::size_t v) {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    };
    Bytes frame(10);
    frame[0] = 1; // checksum needed
    if (segmentSize) {
        frame[1] = isV6(packet) ? 4 : 1; // TCP over IPv6 or IPv4
        le16(&frame[2], ip + (packet[ip + 12] >> 4) * 4u);
        le16(&frame[4], segmentSize);
    }
    le16(&frame[6], ip);
    le16(&frame[8], tcp ? 16 : 6);
    frame.insert(frame.end(), packet.begin(), packet.end());
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(isV6(packet) ? ETH_P_IPV6 : ETH_P_IP);
    to.sll_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    const ssize_t sent = sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(frame.size()))
        ADD_FAILURE() << "send on " << name << ": " << std::strerror(errno);
    ::close(s);
    return sent == static_cast<ssize_t>(frame.size());
}

// A TCP super-packet of `payload` bytes with the given flags, its checksum
// field holding the pseudo header's sum over the whole length (as the
// kernel leaves a segmentation-offload packet to the device).
Bytes superPacket(bool v6, std::size_t payload, std::uint16_t port, std::uint8_t flags)
{
    return transportPacket(v6, 6, payload, port, flags);
}

// The header bytes of segment `index` of `super` (segments of `mss`), as
// segmenting makes them, so that a test can make that segment's checksum
// compute to 0: sequence advanced, PSH and FIN only on the last, CWR only on
// the first, lengths of the segment.
Bytes segmentHeaders(const Bytes &super, std::uint16_t mss, std::size_t index, std::size_t count, std::size_t length)
{
    const std::size_t ip = ipHeaderLength(super);
    Bytes p(super.begin(), super.begin() + static_cast<long>(ip + 20));
    p.resize(ip + 20 + length);
    if (isV6(p))
        put16(&p[4], static_cast<std::uint32_t>(20 + length));
    else
        put16(&p[2], static_cast<std::uint32_t>(p.size()));
    std::uint8_t *tcp = &p[ip];
    const std::uint32_t seq = get32(tcp + 4) + static_cast<std::uint32_t>(index * mss);
    put16(tcp + 4, seq >> 16), put16(tcp + 6, seq & 0xffff);
    if (index + 1 < count)
        tcp[13] &= static_cast<std::uint8_t>(~0x09);
    if (index > 0)
        tcp[13] &= static_cast<std::uint8_t>(~0x80);
    tcp[16] = tcp[17] = 0;
    return p;
}

struct Flow {
    const char *name;
    bool v6;
    std::uint8_t protocol;
    std::size_t payload;
    bool toZero = false;     // the finished checksum computes to 0
    std::uint16_t mss = 0;   // a TCP super-packet in segments of this size
    std::uint8_t flags = 0x18;
    std::size_t zeroSegment = 0; // of a super-packet: which segment's checksum computes to 0
};

// Packets whose checksum the kernel leaves to the device (a UDP datagram
// or TCP segment sent from this machine), among them ones whose checksum
// computes to 0, and TCP super-packets with one such segment: the read path
// with the offload header hands out the very bytes that the kernel hands
// out of an interface without it, where it finishes checksums (a result of
// 0 written as 0xffff) and cuts super-packets itself. A UDP checksum of
// 0x0000 would mean "no checksum" over IPv4 and be refused over IPv6.
TEST(TunOffloadRoot, TheReadPathHandsOutTheBytesTheKernelHandsOutWithoutOffload)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: TUN interfaces in a network namespace";
    const Flow flows[] = {
        {.name = "UDP over IPv4, checksum 0", .v6 = false, .protocol = 17, .payload = 101, .toZero = true},
        {.name = "UDP over IPv6, checksum 0", .v6 = true, .protocol = 17, .payload = 1000, .toZero = true},
        {.name = "TCP over IPv4, checksum 0", .v6 = false, .protocol = 6, .payload = 333, .toZero = true},
        {.name = "TCP over IPv6, checksum 0", .v6 = true, .protocol = 6, .payload = 2, .toZero = true},
        {.name = "UDP over IPv4", .v6 = false, .protocol = 17, .payload = 1372},
        {.name = "TCP over IPv6", .v6 = true, .protocol = 6, .payload = 57},
        {.name = "TCP super-packet over IPv4",
         .v6 = false, .protocol = 6, .payload = 5001, .toZero = true, .mss = 1000, .flags = 0x99, .zeroSegment = 1},
        {.name = "TCP super-packet over IPv6",
         .v6 = true, .protocol = 6, .payload = 4000, .toZero = true, .mss = 1000, .flags = 0x18, .zeroSegment = 3},
        {.name = "TCP super-packet over IPv4, checksum 0 in its odd last segment",
         .v6 = false, .protocol = 6, .payload = 2345, .toZero = true, .mss = 1111, .flags = 0x11, .zeroSegment = 2},
    };
    inOwnNetworkNamespace([&] {
        auto offloaded = openTun("utun61", true), plain = openTun("utun62", false);
        ASSERT_TRUE(offloaded && plain);
        std::uint16_t port = 40000;
        for (const Flow &flow : flows) {
            SCOPED_TRACE(flow.name);
            ++port;
            Bytes packet = flow.mss ? superPacket(flow.v6, flow.payload, port, flow.flags)
                                    : transportPacket(flow.v6, flow.protocol, flow.payload, port);
            const std::size_t ip = ipHeaderLength(packet), header = flow.protocol == 6 ? 20 : 8;
            std::size_t count = 1;
            if (flow.toZero && flow.mss) {
                count = (flow.payload + flow.mss - 1) / flow.mss;
                const std::size_t k = flow.zeroSegment, at = ip + header + k * flow.mss;
                const std::size_t length = std::min<std::size_t>(flow.mss, flow.payload - k * flow.mss);
                Bytes segment = segmentHeaders(packet, flow.mss, k, count, length);
                std::copy(packet.begin() + static_cast<long>(at), packet.begin() + static_cast<long>(at + length),
                          segment.begin() + static_cast<long>(ip + header));
                sumToZero(segment, ip, ip + header, pseudoSum(segment, 6, header + length));
                packet[at] = segment[ip + header];
                packet[at + 1] = segment[ip + header + 1];
            } else if (flow.toZero) {
                sumToZero(packet, ip, ip + header);
            } else if (flow.mss) {
                count = (flow.payload + flow.mss - 1) / flow.mss;
            }
            ASSERT_TRUE(sendLeftToTheDevice("utun61", packet, flow.mss));
            ASSERT_TRUE(sendLeftToTheDevice("utun62", packet, flow.mss));
            const auto ours = [&](const Bytes &p) {
                return p.size() > ip + 4 && isV6(p) == flow.v6 && protocolOf(p) == flow.protocol
                    && get16(&p[ip]) == port;
            };
            for (std::size_t i = 0; i < count; ++i) {
                SCOPED_TRACE(testing::Message() << "packet " << i);
                const Bytes kernels = readWhere(*plain, ours), read = readWhere(*offloaded, ours);
                ASSERT_FALSE(kernels.empty()) << "the kernel handed out nothing";
                ASSERT_FALSE(read.empty()) << "the read path handed out nothing";
                EXPECT_EQ(difference(read, kernels), "");
                EXPECT_TRUE(transportChecksumHolds(read));
                if (!flow.v6) {
                    EXPECT_EQ(internetSum(read.data(), 20), 0xffff) << "IPv4 header checksum";
                }
                const std::size_t field = ip + (flow.protocol == 6 ? 16 : 6);
                if (flow.toZero && (!flow.mss || i == flow.zeroSegment)) {
                    // The case happens. (This kernel writes 0xffff where it
                    // finishes a checksum, 0 where it cuts a super-packet.)
                    const std::uint16_t checksum = get16(&kernels[field]);
                    EXPECT_TRUE(checksum == 0 || checksum == 0xffff) << checksum;
                }
            }
        }
    });
}

// Counters of the kernel's protocol statistics (/proc/net/snmp) of the
// calling thread's network namespace, as "Tcp.InCsumErrors".
std::map<std::string, long long> kernelCounters()
{
    std::ifstream in("/proc/thread-self/net/snmp");
    std::map<std::string, long long> counters;
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        std::istringstream n(names), v(values);
        std::string group, name, ignored;
        n >> group;
        v >> ignored;
        group.pop_back(); // the colon
        long long value = 0;
        while (n >> name && v >> value)
            counters[group + "." + name] = value;
    }
    return counters;
}

// An IPv4 TCP segment from 10.217.0.2:`port` to 10.217.0.1:5002 with
// both checksums done.
Bytes tcpSegment(std::uint16_t port, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, const Bytes &payload,
                 std::uint16_t id, const Bytes &options = {})
{
    const std::size_t header = 20 + options.size();
    Bytes p(20 + header + payload.size());
    p[0] = 0x45;
    put16(&p[2], static_cast<std::uint32_t>(p.size()));
    put16(&p[4], id);
    p[6] = 0x40;
    p[8] = 64;
    p[9] = 6;
    inet_pton(AF_INET, "10.217.0.2", &p[12]);
    inet_pton(AF_INET, "10.217.0.1", &p[16]);
    put16(&p[10], static_cast<std::uint16_t>(~internetSum(p.data(), 20)));
    std::uint8_t *tcp = &p[20];
    put16(tcp, port);
    put16(tcp + 2, 5002);
    put16(tcp + 4, seq >> 16), put16(tcp + 6, seq & 0xffff);
    put16(tcp + 8, ack >> 16), put16(tcp + 10, ack & 0xffff);
    tcp[12] = static_cast<std::uint8_t>((header / 4) << 4);
    tcp[13] = flags;
    put16(tcp + 14, 65535);
    std::copy(options.begin(), options.end(), tcp + 20);
    std::copy(payload.begin(), payload.end(), tcp + header);
    put16(tcp + 16, static_cast<std::uint16_t>(~internetSum(tcp, header + payload.size(),
                                                            pseudoSum(p, 6, header + payload.size()))));
    return p;
}

// Writes `packet` through the device's write path (joined where the TUN
// joins), the packet at offset 16 of a buffer as the device holds it.
void write(NativeTun &tun, const Bytes &packet, bool joined)
{
    std::vector<std::uint8_t> buffer(16 + packet.size());
    std::copy(packet.begin(), packet.end(), buffer.begin() + 16);
    std::string error;
    const long n = joined ? tun.WriteCoalesced(buffer.data(), buffer.size(), 16, error)
                          : tun.Write(buffer.data(), buffer.size(), 16, error);
    EXPECT_GE(n, 0) << error;
}

struct Damage {
    const char *name;
    int segment = -1;     // which of the six, -1 none
    bool header = false;  // the IPv4 header instead of the payload
};

// A peer's burst of six TCP segments, one of them damaged on its way (a
// payload byte, or the IPv4 header, changed after the sender's checksum),
// written by the device to a TUN interface with joined writes, with the
// offload header but each segment alone, and without the offload header.
// In every way the kernel drops the damaged segment and counts it; once it
// is sent again the application has the stream intact.
TEST(TunOffloadRoot, ADamagedSegmentIsNeverJoinedTheKernelDropsItAsWhenWrittenAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: TUN interfaces in a network namespace";
    const Damage damages[] = {{.name = "none"},
                              {.name = "a payload byte of the third segment", .segment = 2},
                              {.name = "a payload byte of the first segment", .segment = 0},
                              {.name = "a payload byte of the last segment", .segment = 5},
                              {.name = "the IPv4 header of the third segment", .segment = 2, .header = true},
                              {.name = "the IPv4 header of the first segment", .segment = 0, .header = true}};
    const struct {
        const char *name;
        bool offload, joined;
    } ways[] = {{"joined writes", true, true}, {"offload header, alone", true, false}, {"no offload header", false, false}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        inOwnNetworkNamespace([&] {
            auto tun = openTun("utun63", way.offload, "10.217.0.1/24");
            ASSERT_TRUE(tun);
            tun->setCoalescing(way.joined);
            const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(5002);
            inet_pton(AF_INET, "10.217.0.1", &local.sin_addr);
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local), 0) << std::strerror(errno);
            ASSERT_EQ(listen(listener, 8), 0);
            std::uint16_t port = 41000;
            for (const Damage &damage : damages) {
                SCOPED_TRACE(damage.name);
                ++port;
                // The handshake, the test as the peer (MSS 1380, no other option).
                const std::uint32_t first = 1000u * port;
                write(*tun, tcpSegment(port, first, 0, 0x02, {}, 1, {2, 4, 0x05, 0x64}), false);
                const Bytes synAck = readWhere(*tun, [&](const Bytes &p) {
                    return p.size() >= 40 && p[9] == 6 && get16(&p[22]) == port && (p[33] & 0x12) == 0x12;
                });
                ASSERT_FALSE(synAck.empty()) << "no SYN-ACK";
                const std::uint32_t ack = get32(&synAck[24]) + 1;
                write(*tun, tcpSegment(port, first + 1, ack, 0x10, {}, 2), false);
                pollfd waiting{listener, POLLIN, 0};
                ASSERT_EQ(poll(&waiting, 1, 5000), 1) << "no connection";
                const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                ASSERT_GE(connection, 0);

                Bytes stream(6000);
                for (std::size_t i = 0; i < stream.size(); ++i)
                    stream[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + port);
                std::vector<Bytes> segments;
                for (int i = 0; i < 6; ++i) {
                    const Bytes payload(stream.begin() + i * 1000, stream.begin() + (i + 1) * 1000);
                    segments.push_back(tcpSegment(port, first + 1 + static_cast<std::uint32_t>(i) * 1000, ack,
                                                  i == 5 ? 0x18 : 0x10, payload, static_cast<std::uint16_t>(3 + i)));
                }
                const auto before = kernelCounters();
                for (int i = 0; i < 6; ++i) {
                    Bytes segment = segments[static_cast<std::size_t>(i)];
                    if (i == damage.segment)
                        segment[damage.header ? 5 : 40 + 500] ^= damage.header ? 0x01 : 0xff;
                    write(*tun, segment, true);
                }
                std::string error;
                EXPECT_GE(tun->FlushWrites(error), 0) << error;
                const auto after = kernelCounters();
                EXPECT_EQ(after.at("Tcp.InCsumErrors") - before.at("Tcp.InCsumErrors"),
                          damage.segment >= 0 && !damage.header ? 1 : 0)
                    << "damaged payloads the kernel dropped";
                EXPECT_EQ(after.at("Ip.InHdrErrors") - before.at("Ip.InHdrErrors"), damage.header ? 1 : 0)
                    << "damaged headers the kernel dropped";
                if (damage.segment >= 0) // sent again, whole
                    write(*tun, segments[static_cast<std::size_t>(damage.segment)], false);

                Bytes received;
                std::uint8_t chunk[8192];
                while (received.size() < stream.size()) {
                    pollfd readable{connection, POLLIN, 0};
                    if (poll(&readable, 1, 5000) != 1)
                        break;
                    const ssize_t n = ::read(connection, chunk, sizeof chunk);
                    if (n <= 0)
                        break;
                    received.insert(received.end(), chunk, chunk + n);
                }
                EXPECT_EQ(received.size(), stream.size());
                EXPECT_TRUE(received == stream) << "the application got bytes that were not sent";
                ::close(connection);
            }
            ::close(listener);
        });
    }
}

} // namespace
} // namespace tunnel::test
