#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Time and one-shot timers for the tunnel core. Every rule of the engine that
// counts time (handshake spacing, rekey, keepalive, key wiping, cookie ages,
// the rate limiter) reads it from a Clock, so tests drive it with a
// ManualClock and never wait for real seconds.
namespace tunnel {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock
{
public:
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;
    // Monotonic time for intervals and ages.
    virtual TimePoint now() const = 0;
    // Calendar time (TAI64N timestamps, Unix seconds).
    virtual WallTime wallNow() const = 0;
    // Runs `action` once at or after `at` on the clock's timer thread (a
    // ManualClock runs it inside advance()). Never runs it under a lock of
    // the caller's. Answers an id for cancel().
    virtual TimerId schedule(TimePoint at, std::function<void()> action) = 0;
    // Drops a scheduled action that has not started yet; false when unknown.
    virtual bool cancel(TimerId id) = 0;
    // A short pause of the calling thread (socket replacement, cookie-reply
    // failure); a ManualClock only moves its time forward.
    virtual void sleepFor(Duration d) = 0;

    std::int64_t unixSeconds() const;

    // The process-wide real clock with its timer thread.
    static std::shared_ptr<Clock> system();
};

// Steady and system clocks of the C++ library; one thread runs the timers.
class RealClock final : public Clock
{
public:
    RealClock();
    ~RealClock() override;
    TimePoint now() const override;
    WallTime wallNow() const override;
    TimerId schedule(TimePoint at, std::function<void()> action) override;
    bool cancel(TimerId id) override;
    void sleepFor(Duration d) override;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<TimePoint, std::pair<TimerId, std::function<void()>>> m_due;
    std::map<TimerId, TimePoint> m_index;
    TimerId m_next = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

// A clock that stands still until a test moves it. advance() runs every
// action that falls due, in time order, on the calling thread, with now()
// set to the moment each action was due.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'700'000'000)));
    TimePoint now() const override;
    WallTime wallNow() const override;
    TimerId schedule(TimePoint at, std::function<void()> action) override;
    bool cancel(TimerId id) override;
    void sleepFor(Duration d) override;

    void advance(Duration d);
    std::size_t pendingCount() const;

private:
    mutable std::mutex m_mutex;
    TimePoint m_now;
    WallTime m_wallStart;
    TimePoint m_start;
    std::multimap<TimePoint, std::pair<TimerId, std::function<void()>>> m_due;
    std::map<TimerId, TimePoint> m_index;
    TimerId m_next = 1;
};

} // namespace tunnel
