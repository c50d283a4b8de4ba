/*
 * Keeps the installed source in an atomic pointer and falls back to a system source built on first
 * use.
 */
#include "base/TimeSource.h"

#include "base/SystemTimeSource.h"

#include <atomic>

namespace {
std::atomic<TimeSource *> g_installed{nullptr};
}

TimeSource &TimeSource::current()
{
    if (TimeSource *installed = g_installed.load())
        return *installed;
    static SystemTimeSource *system = new SystemTimeSource; // lives for the process
    return *system;
}

void TimeSource::setCurrent(TimeSource *source)
{
    g_installed.store(source);
}
