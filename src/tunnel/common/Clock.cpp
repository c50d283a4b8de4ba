#include "common/Clock.h"
#include "common/Recover.h"

#include <vector>

namespace tunnel {

namespace {

template <typename Map, typename Index>
bool eraseTimer(Map &due, Index &index, Clock::TimerId id)
{
    const auto it = index.find(id);
    if (it == index.end())
        return false;
    auto [first, last] = due.equal_range(it->second);
    for (auto d = first; d != last; ++d) {
        if (d->second.first == id) {
            due.erase(d);
            break;
        }
    }
    index.erase(it);
    return true;
}

} // namespace

std::int64_t Clock::unixSeconds() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(wallNow().time_since_epoch()).count();
}

std::shared_ptr<Clock> Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

RealClock::RealClock() : m_thread([this] { run(); }) {}

RealClock::~RealClock()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

TimePoint RealClock::now() const
{
    return std::chrono::steady_clock::now();
}

WallTime RealClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

Clock::TimerId RealClock::schedule(TimePoint at, std::function<void()> action)
{
    bool earliest;
    TimerId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_next++;
        earliest = m_due.empty() || at < m_due.begin()->first;
        m_due.emplace(at, std::make_pair(id, std::move(action)));
        m_index.emplace(id, at);
    }
    if (earliest)
        m_changed.notify_one();
    return id;
}

bool RealClock::cancel(TimerId id)
{
    std::lock_guard lock(m_mutex);
    return eraseTimer(m_due, m_index, id);
}

void RealClock::sleepFor(Duration d)
{
    std::this_thread::sleep_for(d);
}

void RealClock::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_due.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const auto first = m_due.begin();
        const TimePoint due = first->first; // the node may go while we wait
        if (due > std::chrono::steady_clock::now()) {
            m_changed.wait_until(lock, due);
            continue;
        }
        std::function<void()> action = std::move(first->second.second);
        m_index.erase(first->second.first);
        m_due.erase(first);
        lock.unlock();
        recovering("clock", [&] { action(); });
        action = nullptr;
        lock.lock();
    }
}

ManualClock::ManualClock(WallTime wallStart)
    : m_now(TimePoint(std::chrono::hours(24 * 365))), m_wallStart(wallStart), m_start(m_now)
{
}

TimePoint ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

WallTime ManualClock::wallNow() const
{
    std::lock_guard lock(m_mutex);
    return m_wallStart + std::chrono::duration_cast<WallTime::duration>(m_now - m_start);
}

Clock::TimerId ManualClock::schedule(TimePoint at, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_next++;
    m_due.emplace(at, std::make_pair(id, std::move(action)));
    m_index.emplace(id, at);
    return id;
}

bool ManualClock::cancel(TimerId id)
{
    std::lock_guard lock(m_mutex);
    return eraseTimer(m_due, m_index, id);
}

void ManualClock::sleepFor(Duration d)
{
    std::lock_guard lock(m_mutex);
    m_now += d;
}

void ManualClock::advance(Duration d)
{
    std::unique_lock lock(m_mutex);
    const TimePoint end = m_now + d;
    while (!m_due.empty() && m_due.begin()->first <= end) {
        const auto first = m_due.begin();
        if (first->first > m_now)
            m_now = first->first;
        std::function<void()> action = std::move(first->second.second);
        m_index.erase(first->second.first);
        m_due.erase(first);
        lock.unlock();
        action();
        lock.lock();
    }
    if (end > m_now)
        m_now = end;
}

std::size_t ManualClock::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_due.size();
}

} // namespace tunnel
