#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tunnel {

// The framing of WireGuard datagrams on a byte stream (the TCP relay): each
// datagram goes as it is, except bytes 2 and 3 (reserved, zero in WireGuard),
// which carry its total length as a 16-bit big-endian number. Example: a
// 1,420-byte datagram leaves with bytes 2 and 3 equal to 05 8C; the receiver
// zeroes them again before handing the datagram on.
namespace StreamFrame {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kMaxDatagram = 1700;

// Writes the length into bytes 2 and 3; false (nothing written) when the
// datagram is shorter than 4 or longer than 1,700 bytes.
bool encode(std::span<std::uint8_t> datagram);

// Reassembles datagrams from stream reads. The receive area holds 65,535
// bytes; before each read `space()` moves unconsumed bytes to the front when
// 1,700 bytes or fewer are left after them.
class Decoder
{
public:
    enum class Result { Datagram, NeedMore, Corrupt };

    // Free room to read into (at least 1,700 bytes).
    std::span<std::uint8_t> space();
    // `count` bytes were read into space().
    void commit(std::size_t count);
    // The next whole datagram (bytes 2 and 3 zeroed), valid until the next
    // space(); Corrupt when a length is below 4 or above 1,700: the stream
    // cannot be trusted any more and must be dropped.
    Result next(std::span<const std::uint8_t> &datagram);
    // Forgets everything (a new stream).
    void reset() { m_start = m_end = 0; }
    std::size_t buffered() const { return m_end - m_start; }

private:
    std::array<std::uint8_t, 65535> m_buffer {};
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

} // namespace StreamFrame

} // namespace tunnel
