#include "ProcessIdentity.h"

#include <QFile>
#include <QJsonArray>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QString procPath(qint64 pid, const char *entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

std::optional<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString link(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    char buffer[4096];
    const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer);
    return n > 0 && size_t(n) < sizeof buffer ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
}

const QString &currentBootId()
{
    static const QString id = QString::fromLatin1(readAll(QStringLiteral("/proc/sys/kernel/random/boot_id"))
                                                      .value_or(QByteArray())
                                                      .trimmed());
    return id;
}

// "/proc/<pid>/stat": "pid (comm) state ppid ...": the state is the first
// field after the last ')', the start time the twentieth.
struct Stat
{
    char state = 0;
    quint64 startTime = 0;
};

std::optional<Stat> readStat(qint64 pid)
{
    const auto text = readAll(procPath(pid, "stat"));
    if (!text)
        return std::nullopt;
    const qsizetype close = text->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text->mid(close + 2).split(' ');
    if (fields.size() < 20 || fields.at(0).size() != 1)
        return std::nullopt;
    bool ok = false;
    Stat stat{fields.at(0).at(0), fields.at(19).toULongLong(&ok)};
    return ok ? std::optional<Stat>(stat) : std::nullopt;
}

// A program replaced on disk while it runs (a package upgrade) shows as
// "<path> (deleted)".
bool sameProgram(const QString &a, const QString &b)
{
    static const QString deleted = QStringLiteral(" (deleted)");
    auto bare = [](const QString &path) { return path.endsWith(deleted) ? path.chopped(deleted.size()) : path; };
    return !a.isEmpty() && bare(a) == bare(b);
}

int pidfdOpen(qint64 pid) { return int(::syscall(SYS_pidfd_open, pid_t(pid), 0u)); }

bool pidfdSignal(int fd, int signal) { return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0u) == 0; }

// Waits until the process of the pidfd has ended (or waitMs passed).
bool waitEnded(int fd, int waitMs)
{
    pollfd entry{fd, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&entry, 1, waitMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

std::optional<ProcessIdentity> ProcessIdentity::of(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const auto stat = readStat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X')
        return std::nullopt;
    struct stat info;
    if (::stat(QFile::encodeName(procPath(pid, "")).constData(), &info) != 0)
        return std::nullopt;
    ProcessIdentity identity;
    identity.pid = pid;
    identity.bootId = currentBootId();
    identity.startTime = stat->startTime;
    identity.uid = info.st_uid;
    identity.exe = link(procPath(pid, "exe"));
    identity.workingDirectory = link(procPath(pid, "cwd"));
    const QByteArray commandLine = readAll(procPath(pid, "cmdline")).value_or(QByteArray());
    for (const QByteArray &argument : commandLine.split('\0'))
        identity.commandLine << QFile::decodeName(argument);
    if (commandLine.endsWith('\0'))
        identity.commandLine.removeLast();
    if (identity.exe.isEmpty() || identity.bootId.isEmpty())
        return std::nullopt;
    // Read again: the same process throughout (not one that took the pid meanwhile).
    const auto after = readStat(pid);
    if (!after || after->startTime != stat->startTime)
        return std::nullopt;
    return identity;
}

const ProcessIdentity &ProcessIdentity::self()
{
    static const ProcessIdentity identity = of(::getpid()).value_or(ProcessIdentity{});
    return identity;
}

bool ProcessIdentity::isSameProcess(const ProcessIdentity &other) const
{
    return pid == other.pid && !bootId.isEmpty() && bootId == other.bootId && startTime == other.startTime &&
           uid == other.uid && sameProgram(exe, other.exe) && commandLine == other.commandLine &&
           workingDirectory == other.workingDirectory;
}

bool ProcessIdentity::isRunning() const
{
    if (pid <= 0 || bootId != currentBootId())
        return false;
    const auto stat = readStat(pid);
    return stat && stat->startTime == startTime && stat->state != 'Z' && stat->state != 'X';
}

QJsonObject ProcessIdentity::toJson() const
{
    return {{QStringLiteral("pid"), pid},
            {QStringLiteral("boot"), bootId},
            {QStringLiteral("start"), QString::number(startTime)},
            {QStringLiteral("uid"), qint64(uid)},
            {QStringLiteral("exe"), exe},
            {QStringLiteral("cmdline"), QJsonArray::fromStringList(commandLine)},
            {QStringLiteral("cwd"), workingDirectory}};
}

std::optional<ProcessIdentity> ProcessIdentity::fromJson(const QJsonObject &o)
{
    ProcessIdentity identity;
    bool ok = false;
    identity.pid = o.value(QStringLiteral("pid")).toInteger(0);
    identity.bootId = o.value(QStringLiteral("boot")).toString();
    identity.startTime = o.value(QStringLiteral("start")).toString().toULongLong(&ok);
    const qint64 uid = o.value(QStringLiteral("uid")).toInteger(-1);
    identity.exe = o.value(QStringLiteral("exe")).toString();
    for (const QJsonValue &argument : o.value(QStringLiteral("cmdline")).toArray())
        identity.commandLine << argument.toString();
    identity.workingDirectory = o.value(QStringLiteral("cwd")).toString();
    if (!ok || identity.pid <= 0 || identity.pid > 0x7fffffff || identity.bootId.isEmpty() || uid < 0 ||
        uid > 0xffffffffLL)
        return std::nullopt;
    identity.uid = uint(uid);
    return identity;
}

ProcessControl::Ending ProcessControl::end(const ProcessIdentity &identity, int waitMs)
{
    if (identity.uid != ::geteuid() || identity.bootId != currentBootId())
        return Ending::notRunning; // another user's, or of an earlier boot: not this user's to end
    const int fd = pidfdOpen(identity.pid);
    if (fd < 0)
        return errno == ESRCH ? Ending::notRunning : Ending::failed;
    // The pidfd holds the process it was opened on: when that is the one the
    // identity names, no later process can receive the signals.
    const auto now = ProcessIdentity::of(identity.pid);
    Ending ending = Ending::notRunning;
    if (now && now->isSameProcess(identity)) {
        pidfdSignal(fd, SIGTERM);
        pidfdSignal(fd, SIGCONT);
        bool gone = waitEnded(fd, waitMs);
        if (!gone) {
            pidfdSignal(fd, SIGKILL);
            gone = waitEnded(fd, 2000);
        }
        ending = gone ? Ending::ended : Ending::failed;
    }
    ::close(fd);
    return ending;
}
