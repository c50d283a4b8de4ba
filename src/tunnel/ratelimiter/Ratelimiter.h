#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/Clock.h"

namespace tunnel {

// Per-source token bucket for handshake processing while the device is under
// load: 20 handshakes a second, bursts of 5. Entries idle for more than 1 s
// are dropped by a cleanup that runs every second on the clock's timer while
// any entry exists.
class Ratelimiter
{
public:
    static constexpr std::int64_t kPacketCost = 50'000'000;  // ns of budget per handshake
    static constexpr std::int64_t kMaxTokens = 250'000'000; // burst of 5

    explicit Ratelimiter(std::shared_ptr<Clock> clock);
    ~Ratelimiter();

    void Init();
    // `ip` is 4 or 16 bytes; an IPv4-mapped IPv6 address counts as its IPv4 form.
    bool Allow(const std::uint8_t *ip, std::size_t size);
    void Close();

    std::size_t entryCount() const;

private:
    struct Entry {
        std::mutex lock;
        TimePoint lastTime;
        std::int64_t tokens = 0;
    };
    // Shared with the pending cleanup, which may outlive the limiter.
    struct State {
        std::shared_ptr<Clock> clock;
        mutable std::shared_mutex lock;
        std::map<std::array<std::uint8_t, 4>, std::shared_ptr<Entry>> tableIPv4;
        std::map<std::array<std::uint8_t, 16>, std::shared_ptr<Entry>> tableIPv6;
        Clock::TimerId cleanupTimer = 0;
        bool open = false;
    };
    static void cleanup(const std::shared_ptr<State> &state);
    static void armCleanupLocked(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
};

} // namespace tunnel
