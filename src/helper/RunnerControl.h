#pragma once

#include "HelperResult.h"
#include "SecureDir.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zkhelper {

// The OpenVPN runners that ovStart leaves running, one caller's at most.
//
// A runner is known by the helper's own record of it in its caller's folder
// only (pid, start time from /proc so a reused pid is never mistaken for it,
// and the configuration unit it runs), written before the runner is let go,
// and its executable must be the runner's. Nothing another process shows of
// itself (its arguments, its name) makes it a runner.
class RunnerControl
{
public:
    struct Bounds
    {
        std::chrono::milliseconds termGrace{3000}; // SIGTERM, then wait this long
        std::chrono::milliseconds killGrace{1000}; // SIGKILL, then wait this long
    };

    struct Runner
    {
        pid_t pid = -1;
        unsigned long long start = 0;
        unsigned uid = 0;
        std::string unit; // "unit.<hex>"
    };

    // A tunnel runner (start/stop): its record "<pid> <start time> <interface>"
    // lies in its caller's folder, written by the runner itself.
    struct TunnelRunner
    {
        pid_t pid = -1;
        unsigned long long start = 0;
        unsigned uid = 0;
        std::string interfaceName;
    };

    // executable: the runner's program; a recorded process running anything
    // else is no runner (empty: not checked).
    RunnerControl(std::string runtimeDir, std::string recordName, Bounds bounds, std::string executable = {});

    // The live tunnel runner recorded in one caller's folder, if any; with
    // an executable given, only a process running that program.
    static std::optional<TunnelRunner> liveTunnelRunner(const SecureDir &userDir, const std::string &recordName,
                                                        unsigned uid, const std::string &executable = {});
    // The live tunnel runners of every caller.
    static std::vector<TunnelRunner> liveTunnelRunners(const SecureDir &runtime, const std::string &recordName,
                                                       const std::string &executable = {});

    // Whether the process runs that program (also when the file has been
    // replaced since it started).
    static bool runsExecutable(pid_t pid, const std::string &executable);

    // Every live runner of every caller, each once.
    std::vector<Runner> liveRunners(const SecureDir &runtime) const;

    // The record of a runner of the caller whose folder this is.
    static HelperResult writeRecord(const SecureDir &userDir, const std::string &recordName, pid_t pid,
                                    const std::string &unit);
    static std::optional<Runner> readRecord(const SecureDir &userDir, const std::string &recordName, unsigned uid);

    // Ends the runners (SIGTERM; SIGKILL when one has not ended within
    // termGrace). Failure when one is still there after killGrace.
    HelperResult end(const std::vector<Runner> &runners) const;

    // The TUN/TAP interfaces a process holds open (from /proc/<pid>/fdinfo).
    static std::vector<std::string> tunInterfaces(pid_t pid);

    // Whether the process waits in its event loop: blocked in poll, select
    // or epoll (from /proc/<pid>/syscall). False while it runs or waits for
    // anything else, and when that cannot be read.
    static bool waitsForEvents(pid_t pid);

    // The start time of a process in clock ticks since boot (field 22 of
    // /proc/<pid>/stat), or nothing when the process is gone or a zombie.
    static std::optional<unsigned long long> liveStartTime(pid_t pid);

    // An executable the helper may start as root: a regular file, executable,
    // owned by root (or by the helper's own user), not writable by group or others.
    static bool isTrustedExecutable(const std::string &path, std::string *why);

    // Parses "<runtime>/u<uid>/unit.<hex>/<file>": the uid and the unit.
    static bool parseUnitPath(const std::string &runtimeDir, const std::string &path, unsigned *uid,
                              std::string *unit);
    static bool isUnitName(const std::string &name);

private:
    // Each caller folder "u<uid>" of the runtime folder, opened.
    static void forEachUserFolder(const SecureDir &runtime, const std::function<void(const SecureDir &, unsigned)> &visit);
    bool waitGone(pid_t pid, unsigned long long startTime, std::chrono::milliseconds bound) const;

    std::string m_runtimeDir;
    std::string m_recordName;
    Bounds m_bounds;
    std::string m_executable;
};

} // namespace zkhelper
