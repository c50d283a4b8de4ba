#pragma once

#include "HelperResult.h"
#include "SecureDir.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zkhelper {

// Keeps track of the OpenVPN runner that ovStart leaves running: its pid and
// its start time (from /proc, so a reused pid is never mistaken for it) in a
// record file of the runtime folder, and ends it on request.
class RunnerControl
{
public:
    struct Bounds
    {
        std::chrono::milliseconds termGrace{3000}; // SIGTERM, then wait this long
        std::chrono::milliseconds killGrace{1000}; // SIGKILL, then wait this long
    };

    RunnerControl(const SecureDir &dir, std::string recordName, Bounds bounds);

    // Writes the record of a runner that was just started.
    HelperResult record(pid_t pid);

    // Ends the recorded runner, if it still runs (SIGTERM; SIGKILL when it has
    // not ended within termGrace), and removes the record. No record, or a
    // record of a process that is gone, is success.
    HelperResult endRecorded();

    // The start time of a process in clock ticks since boot (field 22 of
    // /proc/<pid>/stat), or nothing when the process is gone or a zombie.
    static std::optional<unsigned long long> liveStartTime(pid_t pid);

    // An executable the helper may start as root: a regular file, executable,
    // owned by root (or by the helper's own user), not writable by group or others.
    static bool isTrustedExecutable(const std::string &path, std::string *why);

private:
    bool waitGone(pid_t pid, unsigned long long startTime, std::chrono::milliseconds bound) const;

    const SecureDir &m_dir;
    std::string m_recordName;
    Bounds m_bounds;
};

} // namespace zkhelper
