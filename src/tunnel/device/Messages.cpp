#include "device/Messages.h"

#include <algorithm>
#include <cstring>

namespace tunnel {

std::uint32_t readLE32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t readLE64(const std::uint8_t *p)
{
    return std::uint64_t(readLE32(p)) | std::uint64_t(readLE32(p + 4)) << 32;
}

void writeLE32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void writeLE64(std::uint8_t *p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t datagramType(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < MessageTransportSize)
        return 0;
    return readLE32(datagram.data());
}

bool acceptedSize(std::uint32_t type, std::size_t size)
{
    switch (type) {
    case MessageInitiationType:
        return size == MessageInitiationSize;
    case MessageResponseType:
        return size == MessageResponseSize;
    case MessageCookieReplyType:
        return size == MessageCookieReplySize;
    case MessageTransportType:
        return size >= MessageTransportSize && size <= MaxMessageSize;
    default:
        return false;
    }
}

void MessageInitiation::serialize(std::uint8_t out[MessageInitiationSize]) const
{
    writeLE32(out, Type);
    writeLE32(out + 4, Sender);
    std::memcpy(out + 8, Ephemeral.data(), 32);
    std::memcpy(out + 40, Static.data(), Static.size());
    std::memcpy(out + 88, Timestamp.data(), Timestamp.size());
    std::memcpy(out + 116, MAC1.data(), 16);
    std::memcpy(out + 132, MAC2.data(), 16);
}

bool MessageInitiation::parse(std::span<const std::uint8_t> in, MessageInitiation &out)
{
    if (in.size() != MessageInitiationSize)
        return false;
    const std::uint8_t *p = in.data();
    out.Type = readLE32(p);
    out.Sender = readLE32(p + 4);
    std::memcpy(out.Ephemeral.data(), p + 8, 32);
    std::memcpy(out.Static.data(), p + 40, out.Static.size());
    std::memcpy(out.Timestamp.data(), p + 88, out.Timestamp.size());
    std::memcpy(out.MAC1.data(), p + 116, 16);
    std::memcpy(out.MAC2.data(), p + 132, 16);
    return true;
}

void MessageResponse::serialize(std::uint8_t out[MessageResponseSize]) const
{
    writeLE32(out, Type);
    writeLE32(out + 4, Sender);
    writeLE32(out + 8, Receiver);
    std::memcpy(out + 12, Ephemeral.data(), 32);
    std::memcpy(out + 44, Empty.data(), 16);
    std::memcpy(out + 60, MAC1.data(), 16);
    std::memcpy(out + 76, MAC2.data(), 16);
}

bool MessageResponse::parse(std::span<const std::uint8_t> in, MessageResponse &out)
{
    if (in.size() != MessageResponseSize)
        return false;
    const std::uint8_t *p = in.data();
    out.Type = readLE32(p);
    out.Sender = readLE32(p + 4);
    out.Receiver = readLE32(p + 8);
    std::memcpy(out.Ephemeral.data(), p + 12, 32);
    std::memcpy(out.Empty.data(), p + 44, 16);
    std::memcpy(out.MAC1.data(), p + 60, 16);
    std::memcpy(out.MAC2.data(), p + 76, 16);
    return true;
}

void MessageCookieReply::serialize(std::uint8_t out[MessageCookieReplySize]) const
{
    writeLE32(out, Type);
    writeLE32(out + 4, Receiver);
    std::memcpy(out + 8, Nonce.data(), Nonce.size());
    std::memcpy(out + 32, Cookie.data(), Cookie.size());
}

bool MessageCookieReply::parse(std::span<const std::uint8_t> in, MessageCookieReply &out)
{
    if (in.size() != MessageCookieReplySize)
        return false;
    const std::uint8_t *p = in.data();
    out.Type = readLE32(p);
    out.Receiver = readLE32(p + 4);
    std::memcpy(out.Nonce.data(), p + 8, out.Nonce.size());
    std::memcpy(out.Cookie.data(), p + 32, out.Cookie.size());
    return true;
}

long innerPacketLength(std::span<const std::uint8_t> plaintext, int &version)
{
    version = plaintext.empty() ? 0 : plaintext[0] >> 4;
    if (version == 4) {
        if (plaintext.size() < 20)
            return -1;
        const std::size_t total = std::size_t(plaintext[2]) << 8 | plaintext[3];
        if (total < 20 || total > plaintext.size())
            return -1;
        return static_cast<long>(total);
    }
    if (version == 6) {
        if (plaintext.size() < 40)
            return -1;
        const std::size_t total = (std::size_t(plaintext[4]) << 8 | plaintext[5]) + 40;
        if (total > plaintext.size())
            return -1;
        return static_cast<long>(total);
    }
    return -1;
}

std::size_t paddingFor(std::size_t length, std::size_t mtu)
{
    if (mtu == 0)
        return 0;
    const std::size_t r = length % mtu;
    const std::size_t padded = std::min((r + 15) & ~std::size_t(15), mtu);
    return padded > r ? padded - r : 0;
}

} // namespace tunnel
