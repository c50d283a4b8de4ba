#include "base/ManualTimeSource.h"

ManualTimeSource::ManualTimeSource(qint64 startMs) : m_now(startMs)
{
    TimeSource::setCurrent(this);
}

ManualTimeSource::~ManualTimeSource()
{
    if (&TimeSource::current() == this)
        TimeSource::setCurrent(nullptr);
}

TimeSource::TaskId ManualTimeSource::schedule(qint64 delayMs, QObject *context, std::function<void()> task, bool repeats)
{
    const TaskId id = m_nextId++;
    Task t;
    t.interval = qMax<qint64>(0, delayMs);
    t.due = m_now + t.interval;
    t.repeats = repeats;
    t.hasContext = context != nullptr;
    t.context = context;
    t.run = std::move(task);
    m_tasks.emplace(id, std::move(t));
    return id;
}

void ManualTimeSource::cancel(TaskId id)
{
    m_tasks.erase(id);
}

bool ManualTimeSource::isPending(TaskId id) const
{
    return m_tasks.count(id) != 0;
}

void ManualTimeSource::advance(qint64 ms)
{
    const qint64 target = m_now + qMax<qint64>(0, ms);
    for (;;) {
        auto next = m_tasks.end();
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
            if (it->second.due <= target && (next == m_tasks.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_tasks.end())
            break;
        const TaskId id = next->first;
        m_now = qMax(m_now, next->second.due);
        if (next->second.hasContext && !next->second.context) {
            m_tasks.erase(next);
            continue;
        }
        std::function<void()> run = next->second.run;
        if (next->second.repeats)
            next->second.due += qMax<qint64>(1, next->second.interval);
        else
            m_tasks.erase(next);
        run();
        (void)id;
    }
    m_now = target;
}
