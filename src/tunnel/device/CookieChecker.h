#pragma once

#include <array>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>

#include "common/Clock.h"
#include "common/Crypto.h"
#include "common/UdpAddress.h"
#include "device/Messages.h"

namespace tunnel {

// The device's side of the handshake MACs: checks MAC1 (the sender knows our
// public key) and MAC2 (the sender holds a fresh cookie for its address), and
// makes cookie replies while under load. The cookie secret is redrawn when
// older than 120 s.
class CookieChecker
{
public:
    explicit CookieChecker(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

    void Init(const crypto::Key &publicKey);
    // `message` is a whole initiation or response (its MACs are its last 32 bytes).
    bool CheckMAC1(std::span<const std::uint8_t> message) const;
    bool CheckMAC2(std::span<const std::uint8_t> message, const UdpAddress &source) const;
    // Answers false with `error` when the random source fails.
    bool CreateReply(std::span<const std::uint8_t> message, std::uint32_t receiver, const UdpAddress &source,
                     MessageCookieReply &reply, std::string &error);

private:
    std::array<std::uint8_t, 16> cookieFor(const UdpAddress &source) const;

    std::shared_ptr<Clock> m_clock;
    mutable std::shared_mutex m_lock;
    crypto::Key m_mac1Key{};
    crypto::Key m_secret{};
    std::optional<TimePoint> m_secretSet;
    crypto::Key m_encryptionKey{};
};

// A peer's side: writes MAC1 and, with a cookie younger than 120 s, MAC2 into
// outgoing handshake messages, and takes in cookie replies.
class CookieGenerator
{
public:
    explicit CookieGenerator(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

    void Init(const crypto::Key &publicKey);
    void AddMacs(std::span<std::uint8_t> message);
    bool ConsumeReply(const MessageCookieReply &reply);

private:
    std::shared_ptr<Clock> m_clock;
    std::shared_mutex m_lock;
    crypto::Key m_mac1Key{};
    std::array<std::uint8_t, 16> m_cookie{};
    std::optional<TimePoint> m_cookieSet;
    bool m_hasLastMAC1 = false;
    std::array<std::uint8_t, 16> m_lastMAC1{};
    crypto::Key m_encryptionKey{};
};

// MAC1 key and cookie encryption key of a receiver's public key.
crypto::Key mac1KeyOf(const crypto::Key &publicKey);
crypto::Key cookieKeyOf(const crypto::Key &publicKey);

} // namespace tunnel
