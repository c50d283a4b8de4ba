#pragma once

#include <QObject>
#include <QtGlobal>
#include <functional>

// The clock and the timers that timed behaviour of the interface reads
// (HUD durations, countdowns, delayed removals). The process uses the system
// source; tests install a manual one and move time forward by hand, so they
// never wait for real durations.
//
// Scheduling, cancelling and firing happen on the main thread.
class TimeSource
{
public:
    using TaskId = quint64;

    virtual ~TimeSource() = default;

    // The source in use: the one installed with setCurrent, else the system's.
    static TimeSource &current();
    // Installs a source (not owned); nullptr goes back to the system source.
    static void setCurrent(TimeSource *source);

    // Milliseconds on a monotonic clock: never goes back, whatever the wall clock does.
    virtual qint64 monotonicMs() const = 0;

    // Runs task after delayMs (and then every delayMs when repeats). A task
    // whose context object has been destroyed is dropped. Returns an id > 0.
    virtual TaskId schedule(qint64 delayMs, QObject *context, std::function<void()> task, bool repeats = false) = 0;
    // Cancels a pending task; unknown or finished ids are ignored.
    virtual void cancel(TaskId id) = 0;
    // True while the task is scheduled (a repeating task until it is cancelled).
    virtual bool isPending(TaskId id) const = 0;
};
