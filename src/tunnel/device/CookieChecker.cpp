#include "device/CookieChecker.h"

#include <cstring>

#include "device/Handshake.h"

namespace tunnel {

namespace {

constexpr auto kCookieLifetime = std::chrono::seconds(120);

crypto::Bytes label(const char *s)
{
    return {reinterpret_cast<const std::uint8_t *>(s), 8};
}

bool fresh(const std::optional<TimePoint> &set, TimePoint now)
{
    return set && now - *set <= kCookieLifetime;
}

} // namespace

crypto::Key mac1KeyOf(const crypto::Key &publicKey)
{
    return crypto::hash({label(NoiseConstants::kLabelMac1), publicKey});
}

crypto::Key cookieKeyOf(const crypto::Key &publicKey)
{
    return crypto::hash({label(NoiseConstants::kLabelCookie), publicKey});
}

void CookieChecker::Init(const crypto::Key &publicKey)
{
    std::unique_lock lock(m_lock);
    m_mac1Key = mac1KeyOf(publicKey);
    m_encryptionKey = cookieKeyOf(publicKey);
    m_secretSet.reset();
}

bool CookieChecker::CheckMAC1(std::span<const std::uint8_t> message) const
{
    if (message.size() < 32)
        return false;
    const std::size_t n = message.size();
    std::shared_lock lock(m_lock);
    const auto mac = crypto::mac(m_mac1Key, message.first(n - 32));
    return crypto::equal(mac, message.subspan(n - 32, 16));
}

std::array<std::uint8_t, 16> CookieChecker::cookieFor(const UdpAddress &source) const
{
    std::uint8_t input[16 + 8] = {};
    std::memcpy(input, source.ipBytes(), source.ipSize());
    writeLE64(input + source.ipSize(), source.port());
    return crypto::mac(m_secret, crypto::Bytes(input, source.ipSize() + 8));
}

bool CookieChecker::CheckMAC2(std::span<const std::uint8_t> message, const UdpAddress &source) const
{
    if (message.size() < 32 || !source.valid())
        return false;
    const std::size_t n = message.size();
    std::shared_lock lock(m_lock);
    if (!fresh(m_secretSet, m_clock->now()))
        return false;
    const auto cookie = cookieFor(source);
    const auto mac = crypto::mac(cookie, message.first(n - 16));
    return crypto::equal(mac, message.subspan(n - 16, 16));
}

bool CookieChecker::CreateReply(std::span<const std::uint8_t> message, std::uint32_t receiver,
                                const UdpAddress &source, MessageCookieReply &reply, std::string &error)
{
    if (message.size() < 32 || !source.valid()) {
        error = "invalid message";
        return false;
    }
    {
        std::unique_lock lock(m_lock);
        if (!fresh(m_secretSet, m_clock->now())) {
            if (!crypto::randomBytes(m_secret.data(), m_secret.size())) {
                error = "random source failed";
                return false;
            }
            m_secretSet = m_clock->now();
        }
    }
    std::shared_lock lock(m_lock);
    const auto cookie = cookieFor(source);
    reply.Type = MessageCookieReplyType;
    reply.Receiver = receiver;
    if (!crypto::randomBytes(reply.Nonce.data(), reply.Nonce.size())) {
        error = "random source failed";
        return false;
    }
    const std::size_t n = message.size();
    crypto::xseal(reply.Cookie.data(), m_encryptionKey, reply.Nonce.data(), cookie, message.subspan(n - 32, 16));
    return true;
}

void CookieGenerator::Init(const crypto::Key &publicKey)
{
    std::unique_lock lock(m_lock);
    m_mac1Key = mac1KeyOf(publicKey);
    m_encryptionKey = cookieKeyOf(publicKey);
    m_cookieSet.reset();
}

void CookieGenerator::AddMacs(std::span<std::uint8_t> message)
{
    if (message.size() < 32)
        return;
    const std::size_t n = message.size();
    std::unique_lock lock(m_lock);
    const auto mac1 = crypto::mac(m_mac1Key, message.first(n - 32));
    std::memcpy(message.data() + n - 32, mac1.data(), 16);
    m_lastMAC1 = mac1;
    m_hasLastMAC1 = true;
    if (!fresh(m_cookieSet, m_clock->now()))
        return;
    const auto mac2 = crypto::mac(m_cookie, message.first(n - 16));
    std::memcpy(message.data() + n - 16, mac2.data(), 16);
}

bool CookieGenerator::ConsumeReply(const MessageCookieReply &reply)
{
    std::unique_lock lock(m_lock);
    if (!m_hasLastMAC1)
        return false;
    std::array<std::uint8_t, 16> cookie;
    if (!crypto::xopen(cookie.data(), m_encryptionKey, reply.Nonce.data(), reply.Cookie, m_lastMAC1))
        return false;
    m_cookie = cookie;
    m_cookieSet = m_clock->now();
    return true;
}

} // namespace tunnel
