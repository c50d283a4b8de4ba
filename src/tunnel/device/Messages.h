#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/Crypto.h"

// The four WireGuard messages on the wire (all integers little-endian) and
// the classification of an arriving datagram. Parsing checks the exact size
// of each message before reading a byte of it.
//
//   initiation  148 bytes: type 1, sender, ephemeral[32], static[48], timestamp[28], mac1, mac2
//   response     92 bytes: type 2, sender, receiver, ephemeral[32], empty[16], mac1, mac2
//   cookie reply 64 bytes: type 3, receiver, nonce[24], cookie[32]
//   transport  >= 32 bytes: type 4, receiver, counter (8), sealed packet + 16-byte tag
namespace tunnel {

constexpr std::uint32_t MessageInitiationType = 1;
constexpr std::uint32_t MessageResponseType = 2;
constexpr std::uint32_t MessageCookieReplyType = 3;
constexpr std::uint32_t MessageTransportType = 4;

constexpr std::size_t MessageInitiationSize = 148;
constexpr std::size_t MessageResponseSize = 92;
constexpr std::size_t MessageCookieReplySize = 64;
constexpr std::size_t MessageTransportHeaderSize = 16;
constexpr std::size_t MessageTransportSize = 32; // header and tag: a keepalive
constexpr std::size_t MessageKeepaliveSize = 32;
constexpr std::size_t MessageTransportOffsetContent = 16;
constexpr std::size_t MaxMessageSize = 1700;
constexpr std::size_t MaxContentSize = MaxMessageSize - MessageTransportSize; // 1668

std::uint32_t readLE32(const std::uint8_t *p);
std::uint64_t readLE64(const std::uint8_t *p);
void writeLE32(std::uint8_t *p, std::uint32_t v);
void writeLE64(std::uint8_t *p, std::uint64_t v);

// The type of a datagram as the receive path sorts it: 0 when shorter than
// 32 bytes; otherwise the first four bytes as a little-endian number (bytes
// 1 to 3 must be zero for 1 to 4 to come out).
std::uint32_t datagramType(std::span<const std::uint8_t> datagram);
// Whether a datagram of that type and size goes on: 1, 2 and 3 need their
// exact size, 4 at least 32 bytes; other types never.
bool acceptedSize(std::uint32_t type, std::size_t size);

struct MessageInitiation {
    std::uint32_t Type = MessageInitiationType;
    std::uint32_t Sender = 0;
    crypto::Key Ephemeral{};
    std::array<std::uint8_t, 32 + crypto::kTagSize> Static{};
    std::array<std::uint8_t, 12 + crypto::kTagSize> Timestamp{};
    std::array<std::uint8_t, 16> MAC1{};
    std::array<std::uint8_t, 16> MAC2{};

    void serialize(std::uint8_t out[MessageInitiationSize]) const;
    static bool parse(std::span<const std::uint8_t> in, MessageInitiation &out);
};

struct MessageResponse {
    std::uint32_t Type = MessageResponseType;
    std::uint32_t Sender = 0;
    std::uint32_t Receiver = 0;
    crypto::Key Ephemeral{};
    std::array<std::uint8_t, crypto::kTagSize> Empty{};
    std::array<std::uint8_t, 16> MAC1{};
    std::array<std::uint8_t, 16> MAC2{};

    void serialize(std::uint8_t out[MessageResponseSize]) const;
    static bool parse(std::span<const std::uint8_t> in, MessageResponse &out);
};

struct MessageCookieReply {
    std::uint32_t Type = MessageCookieReplyType;
    std::uint32_t Receiver = 0;
    std::array<std::uint8_t, crypto::kXNonceSize> Nonce{};
    std::array<std::uint8_t, 16 + crypto::kTagSize> Cookie{};

    void serialize(std::uint8_t out[MessageCookieReplySize]) const;
    static bool parse(std::span<const std::uint8_t> in, MessageCookieReply &out);
};

// The length of the IP packet inside a decrypted transport payload, or -1
// when the payload is no acceptable packet: IPv4 needs 20 bytes and a total
// length between 20 and the payload size; IPv6 needs 40 bytes and 40 + its
// payload length within the payload size. `version` receives the high four
// bits of the first byte (0 for an empty payload).
long innerPacketLength(std::span<const std::uint8_t> plaintext, int &version);

// Bytes added to a plaintext of `length` before sealing: up to the next
// multiple of 16 of (length mod mtu), never beyond mtu.
std::size_t paddingFor(std::size_t length, std::size_t mtu);

} // namespace tunnel
