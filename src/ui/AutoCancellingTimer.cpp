/*
 * Ties one scheduled task to the lifetime of an object, remembering which TimeSource issued it.
 */
#include "AutoCancellingTimer.h"

AutoCancellingTimer::AutoCancellingTimer(qint64 intervalMs, bool repeats, std::function<void()> callback,
                                         QObject *context)
    : m_repeats(repeats), m_source(&TimeSource::current())
{
    m_task = m_source->schedule(intervalMs, context, std::move(callback), repeats);
}

AutoCancellingTimer::~AutoCancellingTimer()
{
    invalidate();
}

void AutoCancellingTimer::invalidate()
{
    // The id belongs to the source that issued it, so a replaced source is compared by address and
    // not called.
    if (m_task && &TimeSource::current() == m_source)
        m_source->cancel(m_task);
    m_task = 0;
}

bool AutoCancellingTimer::isValid() const
{
    return m_task != 0 && &TimeSource::current() == m_source && m_source->isPending(m_task);
}
