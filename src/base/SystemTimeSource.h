#pragma once

#include "base/TimeSource.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>

class QTimer;

// The real clock (QElapsedTimer, monotonic) and real timers (QTimer on the
// main thread).
class SystemTimeSource : public TimeSource
{
public:
    SystemTimeSource();
    ~SystemTimeSource() override;

    qint64 monotonicMs() const override;
    TaskId schedule(qint64 delayMs, QObject *context, std::function<void()> task, bool repeats = false) override;
    void cancel(TaskId id) override;
    bool isPending(TaskId id) const override;

private:
    QElapsedTimer m_clock;
    QHash<TaskId, QPointer<QTimer>> m_timers;
    TaskId m_nextId = 1;
};
