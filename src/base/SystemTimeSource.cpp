/*
 * Runs each task on its own QTimer, kept in a table by id, and reads time from a QElapsedTimer
 * started at construction. A timer leaves the table when it is cancelled, when its single shot
 * fires or when its context object is destroyed.
 */
#include "base/SystemTimeSource.h"

#include <QTimer>

#include <limits>

SystemTimeSource::SystemTimeSource()
{
    m_clock.start();
}

SystemTimeSource::~SystemTimeSource()
{
    for (const QPointer<QTimer> &timer : std::as_const(m_timers))
        delete timer.data();
}

qint64 SystemTimeSource::monotonicMs() const
{
    return m_clock.elapsed();
}

TimeSource::TaskId SystemTimeSource::schedule(qint64 delayMs, QObject *context, std::function<void()> task, bool repeats)
{
    const TaskId id = m_nextId++;
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeats);
    // QTimer takes an int: a negative delay becomes 0, and one above 2147483647 ms is cut to that.
    timer->setInterval(int(qBound<qint64>(0, delayMs, qint64(std::numeric_limits<int>::max()))));
    const bool hasContext = context != nullptr;
    QPointer<QObject> guard(context);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, hasContext, guard, task = std::move(task), repeats]() {
        if (hasContext && !guard) {
            cancel(id);
            return;
        }
        // Removed before the task runs, so the task already finds its id no longer pending. cancel
        // defers the deletion because this lambda belongs to the timer.
        if (!repeats)
            cancel(id);
        task();
    });
    if (context)
        QObject::connect(context, &QObject::destroyed, timer, [this, id]() { cancel(id); });
    m_timers.insert(id, timer);
    timer->start();
    return id;
}

void SystemTimeSource::cancel(TaskId id)
{
    const QPointer<QTimer> timer = m_timers.take(id);
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
}

bool SystemTimeSource::isPending(TaskId id) const
{
    const auto it = m_timers.constFind(id);
    return it != m_timers.constEnd() && it.value() && it.value()->isActive();
}
