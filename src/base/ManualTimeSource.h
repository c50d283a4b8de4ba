#pragma once

#include "base/TimeSource.h"

#include <QPointer>
#include <map>

// A clock that moves only when told: advance() runs every task that falls due,
// in order of due time (then of scheduling), each at its own moment.
class ManualTimeSource : public TimeSource
{
public:
    // Installs itself as the current source for its lifetime.
    explicit ManualTimeSource(qint64 startMs = 1'000'000);
    ~ManualTimeSource() override;

    qint64 monotonicMs() const override { return m_now; }
    TaskId schedule(qint64 delayMs, QObject *context, std::function<void()> task, bool repeats = false) override;
    void cancel(TaskId id) override;
    bool isPending(TaskId id) const override;

    // Moves the clock forward by ms, running due tasks along the way.
    void advance(qint64 ms);
    // Moves the clock without running anything (a stalled main thread).
    void jump(qint64 ms) { m_now += ms; }
    // Number of tasks still scheduled.
    int pendingCount() const { return int(m_tasks.size()); }

private:
    struct Task
    {
        qint64 due = 0;
        qint64 interval = 0;
        bool repeats = false;
        bool hasContext = false;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    qint64 m_now;
    TaskId m_nextId = 1;
    std::map<TaskId, Task> m_tasks;
};
