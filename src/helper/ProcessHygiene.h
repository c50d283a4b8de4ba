#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace zkhelper {

// Who started the helper: the real user and group ids of the process as the
// caller left them, read before the helper takes root rights in full.
struct CallerIdentity
{
    uid_t uid = 0;
    gid_t gid = 0;
};

// What the installed helper does to its own process before it looks at
// anything the caller gave it:
//  - it leaves the caller's session (setsid), so the caller's terminal can
//    neither stop (^Z) nor interrupt (^C) nor hang it up; where that is not
//    possible the job-control and terminal signals are ignored instead;
//  - every signal disposition back to its default (a SIGCHLD the caller set
//    to "ignore" would make every waited child look failed), nothing blocked,
//    SIGPIPE ignored (a closed output pipe must not end a run half way);
//  - the three standard descriptors open (on /dev/null when missing), every
//    other descriptor closed, the environment emptied but for a fixed PATH,
//    umask 077, working folder "/";
//  - scheduling policy, CPU affinity, nice value, I/O priority and resource
//    limits back to the system's defaults (the children it starts as root
//    inherit them), no core dumps; where a limit the caller lowered cannot
//    be raised (no right to raise hard limits) the run ends before it does
//    anything;
//  - when it runs setuid root, it becomes root in full (real, effective and
//    saved ids, no supplementary groups), so the caller can no longer signal
//    or trace it and the tools it starts run as root too.
class ProcessHygiene
{
public:
    // beforeRoot, when given, runs once the standard descriptors are sane
    // and the resource limits are the system's (usable ones), and before the
    // helper takes root rights in full; when it answers
    // false, apply() stops there and answers false (why left empty).
    static bool apply(std::string *why, const std::function<bool()> &beforeRoot = {});

    // The caller's ids as they were when apply() started (the process's own
    // ids before apply() was called).
    static CallerIdentity caller();

    // The resets of scheduling, affinity, nice value, limits, signals and
    // working folder alone; also run in every child just before it starts
    // its program.
    static void resetExecutionState();

    // The resource limits a root child starts with.
    static void resetLimits();

    // False (and why) when a limit is still below what a run needs after
    // resetLimits() (a hard limit root may not raise here).
    static bool limitsAreUsable(std::string *why);
};

} // namespace zkhelper
