#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "common/Clock.h"

namespace tunnel {

// A one-shot timer of a peer on the device's Clock: Mod arms or re-arms it,
// Del cancels it, and the expiry action runs on the clock's timer thread.
// Expiries of one timer never overlap (runningLock), and an expiry that the
// clock had already taken out when Mod or Del came is suppressed (each arming
// has its own generation). Re-arming later than the scheduled moment only
// records the new deadline, and Del leaves the clock's entry to run out
// idle, so the per-packet hooks cost a lock, not a reschedule.
class Timer
{
public:
    Timer(std::shared_ptr<Clock> clock, std::function<void()> expiry);
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void Mod(Duration d);
    void Del();
    bool IsPending() const;
    // Cancels and waits for a running expiry to end; the timer stays dead.
    void Stop();

private:
    struct State;
    static void fire(const std::shared_ptr<State> &state, std::uint64_t generation);
    static void scheduleLocked(const std::shared_ptr<State> &state, TimePoint at);
    static void cancelLocked(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
};

} // namespace tunnel
