#pragma once

// Start-up milestones for the start-up benchmark: with VELTO_STARTUP_TRACE set
// in the environment, each milestone writes one line to standard error,
// "velto-trace <name> <ms>", the milliseconds counted from the start of main.
// Without it nothing is written.
class StartupTrace
{
public:
    // Called first thing in main.
    static void begin();
    static void mark(const char *name);
    static bool enabled();
};
