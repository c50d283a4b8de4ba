#include "StreamFrame.h"

#include "service/IntBytes.h"

#include <algorithm>
#include <cstring>

namespace tunnel {

namespace StreamFrame {

bool encode(std::span<std::uint8_t> datagram)
{
    if (datagram.size() < kHeaderSize || datagram.size() > kMaxDatagram)
        return false;
    const BytesFromInt length = IntToBytes(static_cast<std::int64_t>(datagram.size()), 2);
    std::copy(length.bytes().begin(), length.bytes().end(), datagram.begin() + 2);
    return true;
}

std::span<std::uint8_t> Decoder::space()
{
    if (m_buffer.size() - m_end <= kMaxDatagram) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    return std::span<std::uint8_t>(m_buffer).subspan(m_end);
}

void Decoder::commit(std::size_t count)
{
    m_end += std::min(count, m_buffer.size() - m_end);
}

Decoder::Result Decoder::next(std::span<const std::uint8_t> &datagram)
{
    if (m_end - m_start < kHeaderSize)
        return Result::NeedMore;
    std::uint8_t *head = m_buffer.data() + m_start;
    // Read as a signed 16-bit number: 8000 and above come out negative and
    // fail the same check as any other length out of range.
    const IntFromBytes field = BytesToIntS(std::span<const std::uint8_t>(head + 2, 2));
    if (field.value < std::int32_t(kHeaderSize) || field.value > std::int32_t(kMaxDatagram))
        return Result::Corrupt;
    const auto length = static_cast<std::size_t>(field.value);
    if (length > m_end - m_start)
        return Result::NeedMore;
    head[2] = head[3] = 0;
    datagram = std::span<const std::uint8_t>(head, length);
    m_start += length;
    return Result::Datagram;
}

} // namespace StreamFrame

} // namespace tunnel
