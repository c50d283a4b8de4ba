/*
 * Prints named milestones timed by one shared clock, which begin() starts.
 */
#include "StartupTrace.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <cstdio>

namespace {

QElapsedTimer &startClock()
{
    static QElapsedTimer timer;
    return timer;
}

} // namespace

void StartupTrace::begin()
{
    startClock().start();
}

bool StartupTrace::enabled()
{
    // Read once; later changes to the environment have no effect.
    static const bool on = qEnvironmentVariableIsSet("VELTO_STARTUP_TRACE");
    return on;
}

void StartupTrace::mark(const char *name)
{
    if (!enabled())
        return;
    // A mark before begin() prints -1.000; 2,500,000 ns prints 2.500.
    const double ms = startClock().isValid() ? double(startClock().nsecsElapsed()) / 1e6 : -1.0;
    std::fprintf(stderr, "velto-trace %s %.3f\n", name, ms);
    std::fflush(stderr);
}
