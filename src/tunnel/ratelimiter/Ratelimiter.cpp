/*
 * Keeps a budget of nanoseconds for each source address and charges every handshake against it.
 * Allow finds the address under the shared table lock, takes the exclusive one only to add an
 * entry, and settles a known entry under that entry's own lock. Adding an entry arms a single
 * cleanup timer, which is armed again after each sweep while entries remain. Timers are armed only
 * between Init and Close.
 */
#include "ratelimiter/Ratelimiter.h"

#include <algorithm>
#include <cstring>

namespace tunnel {

namespace {

constexpr std::uint8_t kV4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

} // namespace

Ratelimiter::Ratelimiter(std::shared_ptr<Clock> clock) : m_state(std::make_shared<State>())
{
    m_state->clock = std::move(clock);
}

Ratelimiter::~Ratelimiter()
{
    Close();
}

void Ratelimiter::Init()
{
    std::unique_lock lock(m_state->lock);
    if (m_state->cleanupTimer)
        m_state->clock->cancel(m_state->cleanupTimer);
    m_state->cleanupTimer = 0;
    m_state->tableIPv4.clear();
    m_state->tableIPv6.clear();
    m_state->open = true;
}

void Ratelimiter::Close()
{
    std::unique_lock lock(m_state->lock);
    if (m_state->cleanupTimer)
        m_state->clock->cancel(m_state->cleanupTimer);
    m_state->cleanupTimer = 0;
    // A cleanup already waiting for the lock still sweeps once, but finds this false and arms no
    // further timer.
    m_state->open = false;
}

std::size_t Ratelimiter::entryCount() const
{
    std::shared_lock lock(m_state->lock);
    return m_state->tableIPv4.size() + m_state->tableIPv6.size();
}

bool Ratelimiter::Allow(const std::uint8_t *ip, std::size_t size)
{
    std::array<std::uint8_t, 4> v4{};
    std::array<std::uint8_t, 16> v6{};
    bool isV4 = false;
    if (size == 4) {
        std::memcpy(v4.data(), ip, 4);
        isV4 = true;
    } else if (size == 16 && std::memcmp(ip, kV4Mapped, sizeof kV4Mapped) == 0) {
        std::memcpy(v4.data(), ip + 12, 4);
        isV4 = true;
    } else if (size == 16) {
        std::memcpy(v6.data(), ip, 16);
    } else {
        return false;
    }
    State &s = *m_state;
    const TimePoint now = s.clock->now();
    // Holding a shared pointer keeps the entry valid after the table lock is released, even if
    // cleanup erases it meanwhile.
    std::shared_ptr<Entry> entry;
    {
        std::shared_lock lock(s.lock);
        if (isV4) {
            const auto it = s.tableIPv4.find(v4);
            if (it != s.tableIPv4.end())
                entry = it->second;
        } else {
            const auto it = s.tableIPv6.find(v6);
            if (it != s.tableIPv6.end())
                entry = it->second;
        }
    }
    if (!entry) {
        auto fresh = std::make_shared<Entry>();
        // A new source starts with a full budget less this packet: 250,000,000 - 50,000,000 =
        // 200,000,000, enough for four more at once.
        fresh->tokens = kMaxTokens - kPacketCost;
        fresh->lastTime = now;
        std::unique_lock lock(s.lock);
        if (isV4)
            s.tableIPv4.emplace(v4, std::move(fresh));
        else
            s.tableIPv6.emplace(v6, std::move(fresh));
        armCleanupLocked(m_state);
        return true;
    }
    std::lock_guard entryLock(entry->lock);
    // Elapsed nanoseconds are the refill, so 50 ms pays for one handshake; the cap below keeps a
    // long pause from saving up more than five.
    entry->tokens += std::chrono::duration_cast<std::chrono::nanoseconds>(now - entry->lastTime).count();
    entry->lastTime = now;
    entry->tokens = std::min(entry->tokens, kMaxTokens);
    // At least the cost (not more than): five in a row from a fresh entry
    // even when no time passes between them.
    if (entry->tokens >= kPacketCost) {
        entry->tokens -= kPacketCost;
        return true;
    }
    return false;
}

void Ratelimiter::armCleanupLocked(const std::shared_ptr<State> &state)
{
    if (!state->open || state->cleanupTimer)
        return;
    // The pending callback must not keep the state alive: once the limiter is gone, lock() yields
    // null and nothing runs.
    std::weak_ptr<State> weak = state;
    state->cleanupTimer = state->clock->schedule(state->clock->now() + std::chrono::seconds(1), [weak] {
        if (const auto s = weak.lock())
            cleanup(s);
    });
}

void Ratelimiter::cleanup(const std::shared_ptr<State> &state)
{
    std::unique_lock lock(state->lock);
    // This timer has fired; unless its id is zeroed, armCleanupLocked takes it as still pending
    // and schedules no other.
    state->cleanupTimer = 0;
    const TimePoint now = state->clock->now();
    auto sweep = [&](auto &table) {
        for (auto it = table.begin(); it != table.end();) {
            const std::shared_ptr<Entry> entry = it->second;
            std::unique_lock entryLock(entry->lock);
            // Forgetting such an entry changes no answer: 1 s of refill exceeds the 250 ms cap, so
            // it would be full, like a fresh one.
            const bool idle = now - entry->lastTime > std::chrono::seconds(1);
            entryLock.unlock();
            if (idle)
                it = table.erase(it);
            else
                ++it;
        }
    };
    sweep(state->tableIPv4);
    sweep(state->tableIPv6);
    if (!state->tableIPv4.empty() || !state->tableIPv6.empty())
        armCleanupLocked(state);
}

} // namespace tunnel
