#include "ProcessHygiene.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zkhelper {

namespace {

CallerIdentity g_caller{getuid(), getgid()};
bool g_callerTaken = false;

struct LimitDefault
{
    int resource;
    rlim_t soft;
    rlim_t hard;
};

// The limits of a freshly booted Debian system (systemd's defaults for
// services), except no core files.
constexpr rlim_t kInf = RLIM_INFINITY;
LimitDefault kLimits[] = {
    {RLIMIT_CPU, kInf, kInf},
    {RLIMIT_FSIZE, kInf, kInf},
    {RLIMIT_DATA, kInf, kInf},
    {RLIMIT_STACK, 8u * 1024 * 1024, kInf},
    {RLIMIT_CORE, 0, 0},
    {RLIMIT_RSS, kInf, kInf},
    {RLIMIT_NOFILE, 1024, 524288},
    {RLIMIT_AS, kInf, kInf},
    {RLIMIT_NPROC, kInf, kInf},
    {RLIMIT_MEMLOCK, 8u * 1024 * 1024, 8u * 1024 * 1024},
    {RLIMIT_LOCKS, kInf, kInf},
    {RLIMIT_MSGQUEUE, 819200, 819200},
    {RLIMIT_NICE, 0, 0},
    {RLIMIT_RTPRIO, 0, 0},
    {RLIMIT_RTTIME, kInf, kInf},
    // Set from the system's own (init's) limit by apply(); unlimited until then.
    {RLIMIT_SIGPENDING, kInf, kInf},
};

void resetSignals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ign = dfl;
    ign.sa_handler = SIG_IGN;
    // Outside a session of its own (the caller kept the helper in its job)
    // the terminal's signals stay ignored: a ^Z must never find a moment
    // in which it stops the helper or a child that has not left yet.
    const bool ownSession = getsid(0) == getpid();
    for (int s = 1; s < NSIG; ++s) {
        if (s == SIGKILL || s == SIGSTOP)
            continue;
        const bool terminal = s == SIGINT || s == SIGQUIT || s == SIGTSTP || s == SIGTTIN || s == SIGTTOU || s == SIGHUP;
        sigaction(s, terminal && !ownSession ? &ign : &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Where root may not raise a hard limit (no CAP_SYS_RESOURCE, as in some
// containers), a limit the caller lowered stays: a run under it would be cut
// short half-way (SIGXFSZ in a write, SIGXCPU in the runner, a failed open or
// allocation, a stack overflow in a large buffer). Such a run does nothing.
struct LimitFloor
{
    int resource;
    rlim_t least; // kInf: unlimited only
    const char *name;
};
const LimitFloor kFloors[] = {
    {RLIMIT_CPU, kInf, "CPU time"},          {RLIMIT_FSIZE, kInf, "file size"},
    {RLIMIT_DATA, kInf, "data size"},        {RLIMIT_AS, kInf, "address space"},
    {RLIMIT_STACK, 1024 * 1024, "stack size"}, {RLIMIT_NOFILE, 64, "open files"},
    {RLIMIT_SIGPENDING, 64, "pending signals"},
};

// The system's pending-signal limit (it depends on the machine's memory):
// init's, read before any child is started.
void takeSystemSignalLimit()
{
    const int fd = open("/proc/1/limits", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return;
    text[n] = '\0';
    const char *line = std::strstr(text, "Max pending signals");
    if (!line)
        return;
    line += std::strlen("Max pending signals");
    char *end = nullptr;
    const unsigned long long soft = std::strtoull(line, &end, 10);
    if (end == line)
        return;
    const unsigned long long hard = std::strtoull(end, nullptr, 10);
    for (LimitDefault &l : kLimits) {
        if (l.resource == RLIMIT_SIGPENDING && soft > 0 && hard >= soft) {
            l.soft = static_cast<rlim_t>(soft);
            l.hard = static_cast<rlim_t>(hard);
        }
    }
}

} // namespace

bool ProcessHygiene::limitsAreUsable(std::string *why)
{
    for (const LimitFloor &f : kFloors) {
        rlimit have{};
        if (getrlimit(f.resource, &have) != 0)
            continue;
        const bool enough = f.least == kInf ? have.rlim_cur == kInf : (have.rlim_cur == kInf || have.rlim_cur >= f.least);
        if (!enough) {
            if (why)
                *why = std::string("the caller's ") + f.name + " limit is too low to run";
            return false;
        }
    }
    return true;
}

CallerIdentity ProcessHygiene::caller()
{
    return g_caller;
}

void ProcessHygiene::resetLimits()
{
    for (const LimitDefault &l : kLimits) {
        const rlimit want{l.soft, l.hard};
        if (setrlimit(l.resource, &want) != 0) {
            // Without the right to raise a hard limit (not root), keep it and
            // take the soft limit as far as it goes.
            rlimit have{};
            if (getrlimit(l.resource, &have) == 0) {
                have.rlim_cur = l.soft == kInf ? have.rlim_max
                                               : (have.rlim_max == kInf || l.soft < have.rlim_max ? l.soft
                                                                                                  : have.rlim_max);
                setrlimit(l.resource, &have);
            }
        }
    }
}

void ProcessHygiene::resetExecutionState()
{
    resetSignals();
    (void)!chdir("/");
    sched_param normal{};
    normal.sched_priority = 0;
    sched_setscheduler(0, SCHED_OTHER, &normal);
    setpriority(PRIO_PROCESS, 0, 0);
    // I/O priority back to "none" (the kernel's default: derived from the nice value).
    syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, 0);
    // Every CPU (the kernel keeps those that exist); no allocation, so this
    // also runs in a freshly forked child.
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        CPU_SET(c, &all);
    sched_setaffinity(0, sizeof all, &all);
    resetLimits();
}

bool ProcessHygiene::apply(std::string *why, const std::function<bool()> &beforeRoot)
{
    if (!g_callerTaken) {
        g_caller = {getuid(), getgid()};
        g_callerTaken = true;
    }
    // First out of the caller's reach: its session, its process group and
    // so its terminal's job control.
    if (setsid() < 0) {
        for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP})
            signal(s, SIG_IGN);
    }

    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != fd) {
                if (why)
                    *why = "cannot open the standard descriptors";
                return false;
            }
        }
    }
    close_range(3, ~0U, 0);

    // The system's limits in place of the caller's before anything else is
    // opened: the checks before root open files of their own (the caller's
    // run slot), and under a lowered open-files limit they would fail for
    // the caller's limit rather than for what they check.
    takeSystemSignalLimit();
    resetLimits();
    if (!limitsAreUsable(why))
        return false;

    if (beforeRoot && !beforeRoot()) {
        if (why)
            why->clear();
        return false;
    }

    if (geteuid() == 0 && (getuid() != 0 || getgid() != 0 || getegid() != 0)) {
        if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
            if (why)
                *why = std::string("cannot take root rights: ") + std::strerror(errno);
            return false;
        }
    }

    const bool ownSession = getsid(0) == getpid();
    resetExecutionState();
    if (!ownSession) {
        for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP})
            signal(s, SIG_IGN);
    }
    signal(SIGPIPE, SIG_IGN);

    clearenv();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    umask(077);
    return true;
}

} // namespace zkhelper
