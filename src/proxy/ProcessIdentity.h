#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One running process as /proc shows it: enough to tell, long after, whether
// a pid still names that very process. A pid alone may name another program
// (of another user) once the first one has ended; the boot, the start time,
// the owner, the program, the command line and the working folder together
// do not. Linux only; any thread.
struct ProcessIdentity
{
    qint64 pid = 0;
    QString bootId;
    quint64 startTime = 0; // clock ticks after boot
    uint uid = 0;
    QString exe;
    QStringList commandLine;
    QString workingDirectory;

    // The process with that pid now; nothing when there is none, when it has
    // already ended (a zombie) or when /proc does not show it to this user.
    static std::optional<ProcessIdentity> of(qint64 pid);
    // This process.
    static const ProcessIdentity &self();

    // Same boot, pid, start time, owner, program, command line and folder.
    bool isSameProcess(const ProcessIdentity &other) const;
    // Only the boot, the pid and the start time: that process still runs.
    bool isRunning() const;

    QJsonObject toJson() const;
    static std::optional<ProcessIdentity> fromJson(const QJsonObject &object);
};

namespace ProcessControl {
enum class Ending {
    notRunning, // that process no longer ran (another may hold its pid)
    ended,
    failed, // it still runs
};
// Ends the process the identity names if, and only if, it still is that
// process and belongs to this user: SIGTERM (with SIGCONT, so that a stopped
// one gets it), then SIGKILL after waitMs. The signals go through a pidfd
// opened before the check, so a pid taken over by another process in
// between is never signalled. Another user's process counts as not running.
Ending end(const ProcessIdentity &identity, int waitMs);
} // namespace ProcessControl
