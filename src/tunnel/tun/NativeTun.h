#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/DataPath.h"

namespace tunnel {

// A TUN descriptor the device reads IP packets from and writes them to: one
// made by CreateTun (/dev/net/tun, IFF_TUN | IFF_NO_PI), one a host hands in,
// or, in tests, one end of a SOCK_SEQPACKET socket pair.
//
// With the mobile framing flag every packet on the descriptor carries a
// 4-byte family header (0, 0, 0, family; family 2 for IPv4, 30 for IPv6) that
// Read removes and Write adds; without it bytes pass through untouched. A
// TUN device of this system never carries that header: one with the offload
// header below is read and written with that header, one opened with
// IFF_NO_PI bare, under either flag.
//
// A TUN descriptor opened with IFF_VNET_HDR (CreateTun asks for it, with
// TCP segmentation offload) hands over TCP super-packets of up to 64 KB in
// one read; Read cuts them into MTU-sized packets with their own headers and
// checksums and hands them out one per call, so the device sees plain IP
// packets either way; a checksum the kernel left to the device is finished
// as the kernel would finish it (a result of 0 is written as 0xffff). Writes
// then carry an empty offload header.
//
// One thread reads and one writes at the same time. A blocked Read ends when
// close() is called from another thread (poll on an event descriptor); the
// descriptor itself is only closed by closeDescriptor() or the destructor,
// once no thread uses it any more.
class NativeTun
{
public:
    static constexpr std::uint8_t kFamilyIPv4 = 2;
    static constexpr std::uint8_t kFamilyIPv6 = 30;

    ~NativeTun();
    NativeTun(const NativeTun &) = delete;
    NativeTun &operator=(const NativeTun &) = delete;

    // Creates a TUN interface. `name` is "utun" (the kernel picks the next
    // free utunN) or "utun" followed by a number. Answers the descriptor or
    // -1 with `error` set ("Interface name must be utun[0-9]*" or the system
    // error). With `name` exactly "utun" and WG_TUN_NAME_FILE set, that file
    // receives "utun\n" (mode 0400). `actualName` receives the kernel's name.
    // `offload` asks for the offload header with TCP segmentation offload.
    static int CreateTun(const std::string &name, std::string &error, std::string *actualName = nullptr,
                         bool offload = DataPath::process().tunOffload);

    // Takes ownership of `fd` (closed again when it is unusable: null with
    // `error` set).
    static std::unique_ptr<NativeTun> CreateTUNFromFile(int fd, bool mobileFraming, std::string &error);

    // Reads one packet so that it starts at `offset` (>= 4) of the buffer.
    // Answers its length, or -1 with `error` ("closed" after close(), "EOF"
    // when the descriptor reads end of file). With
    // `wait` false it answers kWouldBlock instead of waiting.
    static constexpr long kWouldBlock = -2;
    long Read(std::uint8_t *buffer, std::size_t size, std::size_t offset, std::string &error, bool wait = true);
    // Writes the packet buffer[offset, end). Answers the count written (with
    // the header when framed) or -1 with `error`.
    long Write(std::uint8_t *buffer, std::size_t end, std::size_t offset, std::string &error);

    // With the offload header: consecutive segments of one IPv4 TCP flow are
    // joined into one super-packet (written by FlushWrites or when the next
    // packet does not fit); anything else is written at once. A segment
    // joins only when its IPv4 header and TCP checksums hold: one damaged
    // on its way is written alone, as it came, so the kernel drops it.
    // Without the header, the same as Write.
    long WriteCoalesced(std::uint8_t *buffer, std::size_t end, std::size_t offset, std::string &error);
    long FlushWrites(std::string &error);
    // Whether WriteCoalesced joins segments (VELTO_TUN_COALESCE by default).
    void setCoalescing(bool on) { m_coalesce = on; }

    // Ends blocked and future reads and writes; safe from any thread.
    void close();
    bool isClosed() const { return m_closed.load(); }
    void closeDescriptor();
    int fd() const { return m_fd; }
    bool mobileFraming() const { return m_mobile; }
    bool offload() const { return m_vnet; }

    // Cuts a packet with its offload header (as a TUN descriptor with
    // IFF_VNET_HDR delivers it) into plain packets; exposed for the tests.
    // Answers false for a header the device cannot handle.
    static bool segment(const std::uint8_t *frame, std::size_t size,
                        std::vector<std::vector<std::uint8_t>> &packets);

private:
    struct Pending;
    long nextSegment(std::uint8_t *buffer, std::size_t size, std::size_t offset, std::string &error);
    NativeTun(int fd, int wakeFd, bool mobile);
    bool waitFor(short events);

    int m_fd;
    int m_wakeFd;
    bool m_mobile;
    bool m_vnet = false;
    bool m_coalesce = DataPath::process().tunCoalesce;
    // The super-packet being handed out and where the next segment starts.
    std::vector<std::uint8_t> m_frame;
    std::size_t m_frameSize = 0;
    std::size_t m_nextPayload = 0;
    std::size_t m_segmentIndex = 0;
    // The super-packet being joined for writing.
    std::vector<std::uint8_t> m_joined;
    std::size_t m_joinedSize = 0; // packet bytes after the offload header; 0 = none
    std::size_t m_joinedSegments = 0;
    std::size_t m_joinedGso = 0;
    std::size_t m_joinedLast = 0;
    std::uint32_t m_joinedNextSeq = 0;
    long writeFrame(std::uint8_t *start, std::size_t length, std::string &error);
    std::atomic<bool> m_closed{false};
};

} // namespace tunnel
