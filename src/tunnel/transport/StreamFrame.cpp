#include "StreamFrame.h"

#include <cstring>

namespace StreamFrame {

bool encode(std::span<std::uint8_t> datagram)
{
    if (datagram.size() < kHeaderSize || datagram.size() > kMaxDatagram)
        return false;
    datagram[2] = static_cast<std::uint8_t>(datagram.size() >> 8);
    datagram[3] = static_cast<std::uint8_t>(datagram.size());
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
    std::size_t length = (std::size_t(head[2]) << 8) | head[3];
    if (length < kHeaderSize || length > kMaxDatagram)
        return Result::Corrupt;
    if (length > m_end - m_start)
        return Result::NeedMore;
    head[2] = head[3] = 0;
    datagram = std::span<const std::uint8_t>(head, length);
    m_start += length;
    return Result::Datagram;
}

} // namespace StreamFrame
