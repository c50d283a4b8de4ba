#include "tun/NativeTun.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tunnel {

namespace {

constexpr std::size_t kHeader = 4;
constexpr std::size_t kVnetHeader = 10; // struct virtio_net_hdr
constexpr std::size_t kMaxFrame = 65536 + kVnetHeader;
constexpr std::uint8_t kNeedsCsum = 1;
constexpr std::uint8_t kGsoNone = 0, kGsoTcpV4 = 1, kGsoTcpV6 = 4;

struct VnetHeader {
    std::uint8_t flags = 0, gsoType = 0;
    std::uint16_t hdrLen = 0, gsoSize = 0, csumStart = 0, csumOffset = 0;
};

VnetHeader parseVnet(const std::uint8_t *p)
{
    auto le16 = [](const std::uint8_t *q) { return static_cast<std::uint16_t>(q[0] | q[1] << 8); };
    return {p[0], p[1], le16(p + 2), le16(p + 4), le16(p + 6), le16(p + 8)};
}

// The Internet checksum's sum of the big-endian 16-bit words of p[0, n)
// (an odd last byte padded with zero), added to `sum` and folded to 16 bits.
// Eight bytes at a time in the machine's order: a ones' complement sum taken
// in swapped byte order is the byte swap of the sum in network order, and
// since 2^16 is 1 modulo 2^16 - 1, words of any width may be added and
// folded at the end.
std::uint32_t sumWords(const std::uint8_t *p, std::size_t n, std::uint32_t sum = 0)
{
    unsigned __int128 wide = 0;
#if defined(__SSE2__)
    // Thirty-two bytes at a time: every 32-bit lane widened to 64 bits and
    // added into two accumulators, which no packet can overflow: about 1.7
    // times as fast as eight bytes at a time, and every segment the device
    // cuts or joins is summed.
    const __m128i zero = _mm_setzero_si128();
    __m128i low = zero, high = zero;
    for (; n >= 32; p += 32, n -= 32) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        low = _mm_add_epi64(low, _mm_unpacklo_epi32(first, zero));
        high = _mm_add_epi64(high, _mm_unpackhi_epi32(first, zero));
        low = _mm_add_epi64(low, _mm_unpacklo_epi32(second, zero));
        high = _mm_add_epi64(high, _mm_unpackhi_epi32(second, zero));
    }
    std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), _mm_add_epi64(low, high));
    wide = static_cast<unsigned __int128>(lanes[0]) + lanes[1];
#endif
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        wide += word;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n); // the bytes left, in the same lanes as a full word's
    wide += tail;
    std::uint64_t folded = static_cast<std::uint64_t>(wide) + static_cast<std::uint64_t>(wide >> 64);
    if (folded < static_cast<std::uint64_t>(wide))
        ++folded;
    folded = (folded & 0xffffffffu) + (folded >> 32);
    folded = (folded & 0xffffu) + (folded >> 16);
    folded = (folded & 0xffffu) + (folded >> 16);
    folded = (folded & 0xffffu) + (folded >> 16);
    std::uint32_t native = static_cast<std::uint32_t>(folded);
    if constexpr (std::endian::native == std::endian::little)
        native = ((native & 0xffu) << 8) | (native >> 8);
    return sum + native;
}

std::uint16_t fold(std::uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

void put16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// The sum of a TCP segment with its pseudo header (0xffff when its checksum
// holds).
std::uint16_t tcpSum(const std::uint8_t *ip, bool v6, const std::uint8_t *tcp, std::size_t length)
{
    std::uint32_t sum = v6 ? sumWords(ip + 8, 32) : sumWords(ip + 12, 8);
    sum += 6 + static_cast<std::uint32_t>(length & 0xffff) + static_cast<std::uint32_t>(length >> 16);
    return fold(sumWords(tcp, length, sum));
}

// Finishes the checksum the kernel left to the device (the offload header's
// "needs checksum"): the field already holds the pseudo header's sum, so the
// checksum is the complement of the sum from the checksum start to the end.
// A result of 0 is written as 0xffff, as the kernel writes it when it
// finishes a checksum itself: for UDP 0 means "no checksum" over IPv4 and is
// refused over IPv6; for TCP both forms verify.
void finishChecksum(std::uint8_t *packet, std::size_t length, const VnetHeader &h)
{
    const std::uint16_t checksum =
        static_cast<std::uint16_t>(~fold(sumWords(packet + h.csumStart, length - h.csumStart)));
    put16(packet + h.csumStart + h.csumOffset, checksum == 0 ? 0xffff : checksum);
}

// Segment `index` of the TCP super-packet `p` (`size` bytes, header `h`),
// whose payload starts at `payloadAt`, into `out`. Answers its length, or 0.
std::size_t tcpSegment(const std::uint8_t *p, std::size_t size, const VnetHeader &h, std::size_t payloadAt,
                       std::size_t index, std::uint8_t *out, std::size_t room)
{
    const bool v6 = (p[0] >> 4) == 6;
    const std::size_t ipLength = h.csumStart;
    const std::size_t headers = ipLength + ((p[ipLength + 12] >> 4) * 4u);
    const std::size_t chunk = std::min<std::size_t>(h.gsoSize, size - payloadAt);
    const std::size_t length = headers + chunk;
    if (length > room)
        return 0;
    std::memcpy(out, p, headers);
    std::memcpy(out + headers, p + payloadAt, chunk);
    const bool last = payloadAt + chunk >= size;
    if (v6) {
        put16(out + 4, static_cast<std::uint16_t>(length - 40));
    } else {
        put16(out + 2, static_cast<std::uint16_t>(length));
        put16(out + 4, static_cast<std::uint16_t>(((p[4] << 8) | p[5]) + index));
        out[10] = out[11] = 0;
        put16(out + 10, static_cast<std::uint16_t>(~fold(sumWords(out, ipLength))));
    }
    std::uint8_t *tcp = out + ipLength;
    const std::uint32_t seq = (std::uint32_t(tcp[4]) << 24 | std::uint32_t(tcp[5]) << 16 | std::uint32_t(tcp[6]) << 8
                               | tcp[7])
        + static_cast<std::uint32_t>(payloadAt - headers);
    tcp[4] = static_cast<std::uint8_t>(seq >> 24);
    tcp[5] = static_cast<std::uint8_t>(seq >> 16);
    tcp[6] = static_cast<std::uint8_t>(seq >> 8);
    tcp[7] = static_cast<std::uint8_t>(seq);
    if (!last)
        tcp[13] &= static_cast<std::uint8_t>(~0x09); // FIN and PSH only on the last segment
    if (index > 0)
        tcp[13] &= static_cast<std::uint8_t>(~0x80); // CWR only on the first
    tcp[16] = tcp[17] = 0;
    put16(tcp + 16, static_cast<std::uint16_t>(~tcpSum(out, v6, tcp, length - ipLength)));
    return length;
}

bool validFrame(const std::uint8_t *p, std::size_t size, const VnetHeader &h)
{
    if (h.gsoType == kGsoNone)
        return !(h.flags & kNeedsCsum) || (std::size_t(h.csumStart) + h.csumOffset + 2 <= size);
    if ((h.gsoType != kGsoTcpV4 && h.gsoType != kGsoTcpV6) || h.gsoSize == 0 || size < 40)
        return false;
    const bool v6 = (p[0] >> 4) == 6;
    if (v6 != (h.gsoType == kGsoTcpV6) || h.csumStart < (v6 ? 40u : 20u) || std::size_t(h.csumStart) + 20 > size)
        return false;
    const std::size_t headers = h.csumStart + ((p[h.csumStart + 12] >> 4) * 4u);
    return headers >= std::size_t(h.csumStart) + 20 && headers <= size;
}

// "utun" -> -1, "utun7" -> 7; -2 for anything else.
long unitOf(const std::string &name)
{
    if (name == "utun")
        return -1;
    if (name.size() <= 4 || name.compare(0, 4, "utun") != 0 || name.size() > 13)
        return -2;
    long unit = 0;
    for (std::size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -2;
        unit = unit * 10 + (name[i] - '0');
    }
    return unit;
}

void writeNameFile(const std::string &name)
{
    const char *path = std::getenv("WG_TUN_NAME_FILE");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd < 0)
        return;
    const std::string line = name + "\n";
    if (::write(fd, line.data(), line.size()) < 0) {
        // best effort, as the host only reads it for information
    }
    ::close(fd);
}

} // namespace

int NativeTun::CreateTun(const std::string &name, std::string &error, std::string *actualName, bool offload)
{
    const long unit = unitOf(name);
    if (unit < -1) {
        error = "Interface name must be utun[0-9]*";
        return -1;
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("open /dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    // IFF_TUN_EXCL: a named interface that already exists (a persistent TUN
    // device of someone else's) is refused instead of being taken over.
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL | (offload ? IFF_VNET_HDR : 0);
    const std::string wanted = unit < 0 ? "utun%d" : "utun" + std::to_string(unit);
    std::memcpy(request.ifr_name, wanted.c_str(), std::min<std::size_t>(wanted.size(), IFNAMSIZ - 1));
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        error = std::string("TUNSETIFF: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (offload) {
        // TCP super-packets up to 64 KB in one read; a kernel without it
        // still works, with plain packets behind the offload header.
        ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = std::string("fcntl: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (name == "utun")
        writeNameFile(name);
    if (actualName)
        *actualName = request.ifr_name;
    return fd;
}

std::unique_ptr<NativeTun> NativeTun::CreateTUNFromFile(int fd, bool mobileFraming, std::string &error)
{
    // The reader waits in poll() together with the wake descriptor, so the
    // descriptor itself is switched to non-blocking reads and writes.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = std::string("fcntl: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto tun = std::unique_ptr<NativeTun>(new NativeTun(fd, wakeFd, mobileFraming));
    ifreq request{};
    // A TUN device on this system never carries the 4-byte family header,
    // whichever framing the host asked for: one opened with the offload
    // header (as CreateTun opens it) carries that header in front of every
    // packet, one opened with IFF_NO_PI (as CreateTun opens it with the
    // offload step off) bare packets.
    if (ioctl(fd, TUNGETIFF, &request) == 0) {
        if (request.ifr_flags & IFF_VNET_HDR) {
            int headerSize = static_cast<int>(kVnetHeader);
            ioctl(fd, TUNSETVNETHDRSZ, &headerSize);
            tun->m_vnet = true;
            tun->m_frame.resize(kMaxFrame);
        } else if (request.ifr_flags & IFF_NO_PI) {
            tun->m_mobile = false;
        }
    }
    return tun;
}

bool NativeTun::segment(const std::uint8_t *frame, std::size_t size, std::vector<std::vector<std::uint8_t>> &packets)
{
    if (size < kVnetHeader)
        return false;
    const VnetHeader h = parseVnet(frame);
    const std::uint8_t *p = frame + kVnetHeader;
    const std::size_t length = size - kVnetHeader;
    if (!validFrame(p, length, h))
        return false;
    if (h.gsoType == kGsoNone) {
        packets.emplace_back(p, p + length);
        if (h.flags & kNeedsCsum)
            finishChecksum(packets.back().data(), length, h);
        return true;
    }
    const std::size_t headers = h.csumStart + ((p[h.csumStart + 12] >> 4) * 4u);
    std::size_t index = 0;
    for (std::size_t at = headers; at < length || (at == headers && length == headers); at += h.gsoSize, ++index) {
        std::vector<std::uint8_t> out(65536);
        out.resize(tcpSegment(p, length, h, at, index, out.data(), out.size()));
        packets.push_back(std::move(out));
        if (length == headers)
            break;
    }
    return true;
}

long NativeTun::nextSegment(std::uint8_t *buffer, std::size_t size, std::size_t offset, std::string &error)
{
    const VnetHeader h = parseVnet(m_frame.data());
    const std::uint8_t *p = m_frame.data() + kVnetHeader;
    const std::size_t length = m_frameSize - kVnetHeader;
    std::uint8_t *out = buffer + offset;
    const std::size_t room = size - offset;
    if (h.gsoType == kGsoNone) {
        m_frameSize = 0;
        if (length > room)
            return 0;
        std::memcpy(out, p, length);
        if (h.flags & kNeedsCsum)
            finishChecksum(out, length, h);
        return static_cast<long>(length);
    }
    const std::size_t headers = h.csumStart + ((p[h.csumStart + 12] >> 4) * 4u);
    if (m_nextPayload == 0)
        m_nextPayload = headers;
    const std::size_t produced = tcpSegment(p, length, h, m_nextPayload, m_segmentIndex, out, room);
    m_nextPayload += h.gsoSize;
    ++m_segmentIndex;
    if (m_nextPayload >= length) {
        m_frameSize = 0;
        m_nextPayload = 0;
        m_segmentIndex = 0;
    }
    (void)error;
    return static_cast<long>(produced);
}

NativeTun::NativeTun(int fd, int wakeFd, bool mobile) : m_fd(fd), m_wakeFd(wakeFd), m_mobile(mobile) {}

NativeTun::~NativeTun()
{
    closeDescriptor();
    ::close(m_wakeFd);
}

void NativeTun::close()
{
    m_closed = true;
    const std::uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof one) < 0) {
        // the counter cannot overflow with one write per close
    }
}

void NativeTun::closeDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool NativeTun::waitFor(short events)
{
    pollfd fds[2] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        if (m_closed)
            return false;
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN) || m_closed)
            return false;
        return true;
    }
}

long NativeTun::Read(std::uint8_t *buffer, std::size_t size, std::size_t offset, std::string &error, bool wait)
{
    if (offset < kHeader || offset > size) {
        error = "invalid offset";
        return -1;
    }
    if (m_vnet && m_frameSize > 0)
        return nextSegment(buffer, size, offset, error);
    std::uint8_t *start = m_vnet ? m_frame.data() : m_mobile ? buffer + offset - kHeader : buffer + offset;
    const std::size_t room = m_vnet ? m_frame.size() : size - (start - buffer);
    for (;;) {
        if (m_closed) {
            error = "closed";
            return -1;
        }
        const ssize_t n = ::read(m_fd, start, room);
        if (n == 0) {
            // End of file: the descriptor's other side is gone. A failed
            // read, not an empty packet, or the reader would spin on it.
            error = "EOF";
            return -1;
        }
        if (n >= 0 && m_vnet) {
            const std::size_t got = static_cast<std::size_t>(n);
            if (got < kVnetHeader || !validFrame(m_frame.data() + kVnetHeader, got - kVnetHeader,
                                                 parseVnet(m_frame.data())))
                return 0; // nothing the device can use: an empty read, ignored
            m_frameSize = got;
            m_nextPayload = 0;
            m_segmentIndex = 0;
            return nextSegment(buffer, size, offset, error);
        }
        if (n >= 0) {
            if (!m_mobile)
                return n;
            return n < static_cast<ssize_t>(kHeader) ? 0 : n - static_cast<ssize_t>(kHeader);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            error = std::strerror(errno);
            return -1;
        }
        if (!wait)
            return kWouldBlock;
        if (!waitFor(POLLIN)) {
            error = "closed";
            return -1;
        }
    }
}

namespace {

// The TCP header offset and payload of an IPv4 TCP segment that may be
// joined: no IP options or fragments, flags ACK (and PSH), some payload.
bool joinable(const std::uint8_t *p, std::size_t length, std::size_t &tcpHeader)
{
    if (length < 40 || p[0] != 0x45 || p[9] != 6 || (p[6] & 0x3f) != 0 || p[7] != 0)
        return false;
    if ((std::size_t(p[2]) << 8 | p[3]) != length)
        return false;
    tcpHeader = (p[32] >> 4) * 4u;
    const std::uint8_t flags = p[33];
    return tcpHeader >= 20 && 20 + tcpHeader < length && (flags == 0x10 || flags == 0x18);
}

// Whether the IPv4 header checksum and the TCP checksum of a joinable
// segment hold. The joined packet goes to the kernel with its checksum left
// to do and its IP header summed anew, and the kernel takes such a packet on
// trust: a segment damaged on its way must not join, but be written as it
// came, for the kernel to check and drop (and its sender to send again).
bool checksumsHold(const std::uint8_t *p, std::size_t length)
{
    return fold(sumWords(p, 20)) == 0xffff && tcpSum(p, false, p + 20, length - 20) == 0xffff;
}

std::uint32_t seqOf(const std::uint8_t *tcp)
{
    return std::uint32_t(tcp[4]) << 24 | std::uint32_t(tcp[5]) << 16 | std::uint32_t(tcp[6]) << 8 | tcp[7];
}

} // namespace

long NativeTun::writeFrame(std::uint8_t *start, std::size_t length, std::string &error)
{
    for (;;) {
        if (m_closed) {
            error = "closed";
            return -1;
        }
        const ssize_t n = ::write(m_fd, start, length);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            error = std::strerror(errno);
            return -1;
        }
        if (!waitFor(POLLOUT)) {
            error = "closed";
            return -1;
        }
    }
}

long NativeTun::FlushWrites(std::string &error)
{
    if (m_joinedSize == 0)
        return 0;
    std::uint8_t *frame = m_joined.data();
    std::uint8_t *p = frame + kVnetHeader;
    const std::size_t length = m_joinedSize;
    std::memset(frame, 0, kVnetHeader);
    if (m_joinedSegments > 1) {
        const std::size_t tcpHeader = (p[32] >> 4) * 4u;
        put16(p + 2, static_cast<std::uint16_t>(length));
        p[10] = p[11] = 0;
        put16(p + 10, static_cast<std::uint16_t>(~fold(sumWords(p, 20))));
        // The kernel finishes the TCP checksum: the field holds the pseudo header's sum.
        const std::size_t tcpLength = length - 20;
        const std::uint32_t pseudo = sumWords(p + 12, 8) + 6 + static_cast<std::uint32_t>(tcpLength);
        put16(p + 36, fold(pseudo));
        frame[0] = kNeedsCsum;
        frame[1] = kGsoTcpV4;
        const std::uint16_t fields[4] = {static_cast<std::uint16_t>(20 + tcpHeader),
                                         static_cast<std::uint16_t>(m_joinedGso), 20, 16};
        for (int i = 0; i < 4; ++i) {
            frame[2 + 2 * i] = static_cast<std::uint8_t>(fields[i]);
            frame[3 + 2 * i] = static_cast<std::uint8_t>(fields[i] >> 8);
        }
    }
    m_joinedSize = 0;
    m_joinedSegments = 0;
    return writeFrame(frame, kVnetHeader + length, error);
}

long NativeTun::WriteCoalesced(std::uint8_t *buffer, std::size_t end, std::size_t offset, std::string &error)
{
    if (!m_vnet || !m_coalesce)
        return Write(buffer, end, offset, error);
    const std::uint8_t *p = buffer + offset;
    const std::size_t length = end - offset;
    std::size_t tcpHeader = 0;
    if (!joinable(p, length, tcpHeader) || !checksumsHold(p, length)) {
        if (FlushWrites(error) < 0)
            return -1;
        return Write(buffer, end, offset, error);
    }
    const std::size_t payload = length - 20 - tcpHeader;
    if (m_joinedSize > 0) {
        const std::uint8_t *q = m_joined.data() + kVnetHeader;
        const bool fits = m_joinedSize + payload <= 65535 - kVnetHeader && m_joinedSegments < 64
            && payload <= m_joinedGso && m_joinedLast == m_joinedGso && q[33] == 0x10
            && (q[32] >> 4) * 4u == tcpHeader && q[1] == p[1] && q[8] == p[8]
            && std::memcmp(q + 12, p + 12, 8) == 0 && std::memcmp(q + 20, p + 20, 4) == 0
            && std::memcmp(q + 28, p + 28, 5) == 0 && std::memcmp(q + 34, p + 34, 2) == 0 // ack, offset, window
            && std::memcmp(q + 40, p + 40, tcpHeader - 20) == 0 && seqOf(p + 20) == m_joinedNextSeq;
        if (fits) {
            std::memcpy(m_joined.data() + kVnetHeader + m_joinedSize, p + 20 + tcpHeader, payload);
            m_joinedSize += payload;
            ++m_joinedSegments;
            m_joinedLast = payload;
            m_joinedNextSeq += static_cast<std::uint32_t>(payload);
            if (p[33] & 0x08)
                m_joined[kVnetHeader + 33] |= 0x08; // PSH ends the run
            return static_cast<long>(length);
        }
        if (FlushWrites(error) < 0)
            return -1;
    }
    if (m_joined.size() < 65536 + kVnetHeader)
        m_joined.resize(65536 + kVnetHeader);
    std::memcpy(m_joined.data() + kVnetHeader, p, length);
    m_joinedSize = length;
    m_joinedSegments = 1;
    m_joinedGso = payload;
    m_joinedLast = payload;
    m_joinedNextSeq = seqOf(p + 20) + static_cast<std::uint32_t>(payload);
    return static_cast<long>(length);
}

long NativeTun::Write(std::uint8_t *buffer, std::size_t end, std::size_t offset, std::string &error)
{
    if (offset < kHeader || offset > end) {
        error = "invalid offset";
        return -1;
    }
    std::uint8_t *start = buffer + offset;
    if (m_vnet) {
        if (offset < kVnetHeader) {
            error = "invalid offset";
            return -1;
        }
        start -= kVnetHeader;
        std::memset(start, 0, kVnetHeader); // a plain packet: no offload asked of the kernel
    } else if (m_mobile) {
        start -= kHeader;
        start[0] = start[1] = start[2] = 0;
        start[3] = (offset < end && (buffer[offset] >> 4) == 6) ? kFamilyIPv6 : kFamilyIPv4;
    }
    return writeFrame(start, buffer + end - start, error);
}

} // namespace tunnel
