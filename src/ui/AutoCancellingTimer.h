#pragma once

#include "base/TimeSource.h"

#include <functional>

class QObject;

// A timer that stops when its owner lets go of it: destroying (or replacing)
// the wrapper invalidates the timer, so no tick outlives it. Ticks come from
// the current TimeSource on the main thread.
class AutoCancellingTimer
{
public:
    AutoCancellingTimer(qint64 intervalMs, bool repeats, std::function<void()> callback, QObject *context = nullptr);
    ~AutoCancellingTimer();
    AutoCancellingTimer(const AutoCancellingTimer &) = delete;
    AutoCancellingTimer &operator=(const AutoCancellingTimer &) = delete;

    // Stops the timer for good.
    void invalidate();
    // True while the timer will still fire (a one-shot timer until it has fired).
    bool isValid() const;
    bool repeats() const { return m_repeats; }

private:
    bool m_repeats;
    TimeSource::TaskId m_task = 0;
    TimeSource *m_source = nullptr;
};
