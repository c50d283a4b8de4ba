#include "device/Timer.h"
#include "common/Recover.h"

namespace tunnel {

struct Timer::State {
    std::shared_ptr<Clock> clock;
    std::function<void()> expiry;
    std::mutex runningLock;
    mutable std::mutex modifyingLock;
    bool isPending = false;
    bool dead = false;
    TimePoint deadline{};
    TimePoint scheduledAt{};
    Clock::TimerId scheduled = 0;
    std::uint64_t generation = 0;
};

Timer::Timer(std::shared_ptr<Clock> clock, std::function<void()> expiry) : m_state(std::make_shared<State>())
{
    m_state->clock = std::move(clock);
    m_state->expiry = std::move(expiry);
}

Timer::~Timer()
{
    Stop();
}

void Timer::scheduleLocked(const std::shared_ptr<State> &state, TimePoint at)
{
    if (state->scheduled)
        state->clock->cancel(state->scheduled);
    const std::uint64_t generation = ++state->generation;
    std::weak_ptr<State> weak = state;
    state->scheduledAt = at;
    state->scheduled = state->clock->schedule(at, [weak, generation] {
        if (const auto s = weak.lock())
            fire(s, generation);
    });
}

void Timer::Mod(Duration d)
{
    std::lock_guard lock(m_state->modifyingLock);
    if (m_state->dead)
        return;
    const TimePoint deadline = m_state->clock->now() + d;
    m_state->deadline = deadline;
    m_state->isPending = true;
    if (!m_state->scheduled || m_state->scheduledAt > deadline)
        scheduleLocked(m_state, deadline);
}

void Timer::Del()
{
    // The clock's entry stays: the data path deletes and re-arms timers with
    // every batch (a packet sent deletes one, a packet received re-arms it),
    // and cancelling and scheduling anew each time woke the clock's thread
    // twice per batch. The entry, when due, finds the timer idle and ends,
    // or is reused by a later Mod.
    std::lock_guard lock(m_state->modifyingLock);
    m_state->isPending = false;
}

void Timer::cancelLocked(const std::shared_ptr<State> &state)
{
    state->isPending = false;
    if (state->scheduled)
        state->clock->cancel(state->scheduled);
    state->scheduled = 0;
    ++state->generation;
}

bool Timer::IsPending() const
{
    std::lock_guard lock(m_state->modifyingLock);
    return m_state->isPending;
}

void Timer::Stop()
{
    {
        std::lock_guard lock(m_state->modifyingLock);
        m_state->dead = true;
        cancelLocked(m_state);
    }
    std::lock_guard running(m_state->runningLock);
}

void Timer::fire(const std::shared_ptr<State> &state, std::uint64_t generation)
{
    std::lock_guard running(state->runningLock);
    {
        std::lock_guard lock(state->modifyingLock);
        if (generation != state->generation || state->dead)
            return;
        state->scheduled = 0;
        if (!state->isPending)
            return; // deleted since it was armed
        if (state->clock->now() < state->deadline) {
            // re-armed later while this schedule was waiting
            scheduleLocked(state, state->deadline);
            return;
        }
        state->isPending = false;
    }
    recovering("timer", [&] { state->expiry(); });
}

} // namespace tunnel
