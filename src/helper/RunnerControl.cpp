/*
 * Records, finds and ends processes known by pid plus start time, reading their state from /proc.
 * A record is one text line in a u<uid> folder of the runtime folder; the lookups walk these
 * folders, parse the line and keep it only if the pid still has the recorded start time and, when
 * an executable is given, runs it. end takes such a list and checks the start time again before it
 * signals. No process state is cached between calls, so a result describes only the moment it was
 * read.
 */
#include "RunnerControl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace zkhelper {

namespace {

// A file that cannot be opened gives an empty string, which the parsers here take as no data. The
// limit is tested between reads of 4096 bytes, so the result can run past it.
std::string readSmallFile(const std::string &path, std::size_t limit = 65536)
{
    std::ifstream in(path, std::ios::binary);
    std::string data;
    char buffer[4096];
    while (in && data.size() < limit) {
        in.read(buffer, sizeof buffer);
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return data;
}

bool allDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

RunnerControl::RunnerControl(std::string runtimeDir, std::string recordName, Bounds bounds, std::string executable)
    : m_runtimeDir(std::move(runtimeDir)), m_recordName(std::move(recordName)), m_bounds(bounds),
      m_executable(std::move(executable))
{
}

bool RunnerControl::runsExecutable(pid_t pid, const std::string &executable)
{
    char target[PATH_MAX + 1];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, PATH_MAX);
    if (n <= 0)
        return false;
    // readlink adds no terminating null, so the length must come from n.
    const std::string exe(target, static_cast<std::size_t>(n));
    // The kernel appends " (deleted)" to the link target once the program file has been unlinked,
    // as happens when an upgrade replaces it under a running process.
    return exe == executable || exe == executable + " (deleted)";
}

bool RunnerControl::isUnitName(const std::string &name)
{
    // Five characters of prefix and sixteen lowercase hex digits, 21 in all. No slash or further
    // dot can pass, so the name is always a single path component.
    if (name.size() != 5 + 16 || name.compare(0, 5, "unit.") != 0)
        return false;
    return std::all_of(name.begin() + 5, name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// With runtime folder /run/x, the path /run/x/u1000/unit.0123456789abcdef/a.conf gives uid 1000
// and unit.0123456789abcdef. Both outputs are written only on success and must not be null.
bool RunnerControl::parseUnitPath(const std::string &runtimeDir, const std::string &path, unsigned *uid,
                                  std::string *unit)
{
    const std::string prefix = runtimeDir + "/u";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rest = path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string digits = rest.substr(0, slash);
    // Ten digits are enough for the largest 32-bit uid, 4294967295, and keep stoull below from
    // throwing. Refusing a leading zero leaves each uid one spelling.
    if (!allDigits(digits) || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
        return false;
    const std::size_t slash2 = rest.find('/', slash + 1);
    if (slash2 == std::string::npos)
        return false;
    const std::string unitName = rest.substr(slash + 1, slash2 - slash - 1);
    // A further slash would mean a file deeper than directly inside the unit folder.
    if (!isUnitName(unitName) || rest.find('/', slash2 + 1) != std::string::npos)
        return false;
    const unsigned long long value = std::stoull(digits);
    if (value > UINT_MAX)
        return false;
    *uid = static_cast<unsigned>(value);
    *unit = unitName;
    return true;
}

bool RunnerControl::waitsForEvents(pid_t pid)
{
    if (pid <= 0)
        return false;
    // "<number> <arguments...>" while blocked in a system call; "running"
    // or "-1 ..." otherwise.
    std::istringstream in(readSmallFile("/proc/" + std::to_string(pid) + "/syscall", 512));
    long number = -1;
    // The word "running" fails to parse as a number and -1 matches no entry below, so both end in
    // false.
    if (!(in >> number))
        return false;
    // Some architectures do not define the older calls, such as poll and select, hence the guards.
    static const long waits[] = {
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
#ifdef SYS_epoll_pwait2
        SYS_epoll_pwait2,
#endif
        SYS_ppoll, SYS_pselect6, SYS_epoll_pwait};
    return std::find(std::begin(waits), std::end(waits), number) != std::end(waits);
}

std::optional<unsigned long long> RunnerControl::liveStartTime(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    // The command name (field 2) is in parentheses and may hold spaces: the
    // fields that follow start after the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state; // field 3
    // A zombie keeps its pid until its parent reaps it. Counting it as gone lets waitGone finish
    // without waiting for that.
    if (state == "Z" || state == "X" || state == "x")
        return std::nullopt;
    std::string skip;
    // The state was field 3, so these eighteen words are fields 4 to 21 and the next one read is
    // field 22, the start time.
    for (int field = 4; field <= 21; ++field)
        fields >> skip;
    unsigned long long start = 0;
    if (!(fields >> start))
        return std::nullopt;
    return start;
}

bool RunnerControl::isTrustedExecutable(const std::string &path, std::string *why)
{
    struct stat st {};
    // stat follows symbolic links, so the type, owner and mode tested below are those of the
    // link's target.
    if (stat(path.c_str(), &st) != 0) {
        if (why)
            *why = "not installed: " + path;
        return false;
    }
    const bool ownerOk = st.st_uid == 0 || st.st_uid == geteuid();
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR) || !ownerOk || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        if (why)
            *why = "not a trusted program (owner or permissions): " + path;
        return false;
    }
    return true;
}

// The start time is read here, so the process must still be alive; if it is gone or a zombie, the
// call fails and no record is written. A record looks like "812 90455 unit.0123456789abcdef".
HelperResult RunnerControl::writeRecord(const SecureDir &userDir, const std::string &recordName, pid_t pid,
                                        const std::string &unit)
{
    const auto start = liveStartTime(pid);
    if (!start)
        return HelperResult::failed("the OpenVPN runner ended at once");
    std::string why;
    const std::string text = std::to_string(pid) + " " + std::to_string(*start) + " " + unit + "\n";
    if (!userDir.writeAtomic(recordName, text, 0600, &why))
        return HelperResult::failed(why);
    return HelperResult::ok();
}

// Checks only the form of the record; whether the process still lives is left to the caller, as
// liveRunners does. The uid comes from the argument, not from the text.
std::optional<RunnerControl::Runner> RunnerControl::readRecord(const SecureDir &userDir, const std::string &recordName,
                                                               unsigned uid)
{
    std::string why;
    const auto text = userDir.readFile(recordName, 256, &why);
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    long long pid = 0;
    Runner r;
    // pid is read as long long so that a value above INT_MAX is refused instead of being cut down
    // by the cast. Zero or a negative pid would make kill address a process group or many
    // processes, and 1 is init.
    if (!(in >> pid >> r.start >> r.unit) || pid <= 1 || pid > INT_MAX || !isUnitName(r.unit))
        return std::nullopt;
    r.pid = static_cast<pid_t>(pid);
    r.uid = uid;
    return r;
}

// Entries that are not "u" plus one to ten digits, and folders that do not open, are passed over,
// so one bad entry does not stop the walk. The folder handed to visit lives only for that call.
void RunnerControl::forEachUserFolder(const SecureDir &runtime,
                                      const std::function<void(const SecureDir &, unsigned)> &visit)
{
    for (const std::string &entry : runtime.entries()) {
        if (entry.size() < 2 || entry[0] != 'u' || !allDigits(entry.substr(1)) || entry.size() > 11)
            continue;
        const unsigned long long uid = std::stoull(entry.substr(1));
        if (uid > UINT_MAX)
            continue;
        auto userDir = runtime.openPrivateChild(entry, false, nullptr);
        if (userDir)
            visit(*userDir, static_cast<unsigned>(uid));
    }
}

std::vector<RunnerControl::Runner> RunnerControl::liveRunners(const SecureDir &runtime) const
{
    std::vector<Runner> runners;
    forEachUserFolder(runtime, [&](const SecureDir &userDir, unsigned uid) {
        const auto record = readRecord(userDir, m_recordName, uid);
        if (!record)
            return;
        const auto now = liveStartTime(record->pid);
        // A different start time means the pid has been reused and the record is stale.
        if (!now || *now != record->start)
            return;
        if (!m_executable.empty() && !runsExecutable(record->pid, m_executable))
            return;
        // If two folders name the same pid, the first one visited is kept, with its uid.
        const bool known = std::any_of(runners.begin(), runners.end(), [&](const Runner &r) { return r.pid == record->pid; });
        if (!known)
            runners.push_back(*record);
    });
    return runners;
}

std::optional<RunnerControl::TunnelRunner> RunnerControl::liveTunnelRunner(const SecureDir &userDir,
                                                                           const std::string &recordName, unsigned uid,
                                                                           const std::string &executable)
{
    const auto text = userDir.readFile(recordName, 256, nullptr);
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    long long pid = 0;
    TunnelRunner r;
    // Linux interface names hold at most 15 characters. Any character other than a lowercase
    // letter or digit rejects the whole record.
    if (!(in >> pid >> r.start >> r.interfaceName) || pid <= 1 || pid > INT_MAX || r.interfaceName.size() > 15
        || !std::all_of(r.interfaceName.begin(), r.interfaceName.end(),
                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
        return std::nullopt;
    r.pid = static_cast<pid_t>(pid);
    r.uid = uid;
    // Unlike readRecord, this also tests that the process lives, so callers get no stale entries.
    const auto now = liveStartTime(r.pid);
    if (!now || *now != r.start)
        return std::nullopt;
    if (!executable.empty() && !runsExecutable(r.pid, executable))
        return std::nullopt;
    return r;
}

// There is no duplicate check as in liveRunners: two folders naming the same pid give two entries,
// each with its own uid.
std::vector<RunnerControl::TunnelRunner> RunnerControl::liveTunnelRunners(const SecureDir &runtime,
                                                                          const std::string &recordName,
                                                                          const std::string &executable)
{
    std::vector<TunnelRunner> found;
    forEachUserFolder(runtime, [&](const SecureDir &userDir, unsigned uid) {
        if (auto r = liveTunnelRunner(userDir, recordName, uid, executable))
            found.push_back(*r);
    });
    return found;
}

// Polls every 5 ms, and a reused pid counts as gone. The process is tested before the deadline, so
// even a zero bound gets one check.
bool RunnerControl::waitGone(pid_t pid, unsigned long long startTime, std::chrono::milliseconds bound) const
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto now = liveStartTime(pid);
        if (!now || *now != startTime)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runners are handled one after another, each taking up to termGrace plus killGrace: with the
// default bounds, two that ignore SIGTERM and outlast SIGKILL take about 8 seconds. A failure does
// not stop the loop, so the remaining runners are still signalled.
HelperResult RunnerControl::end(const std::vector<Runner> &runners) const
{
    HelperResult result = HelperResult::ok();
    for (const Runner &r : runners) {
        // The list may have aged since it was gathered; without this check a reused pid would
        // receive the signal.
        const auto now = liveStartTime(r.pid);
        if (!now || *now != r.start)
            continue;
        kill(r.pid, SIGTERM);
        if (!waitGone(r.pid, r.start, m_bounds.termGrace)) {
            kill(r.pid, SIGKILL);
            if (!waitGone(r.pid, r.start, m_bounds.killGrace))
                result.keepFirstFailure(
                    HelperResult::failed("the OpenVPN runner (pid " + std::to_string(r.pid) + ") did not end"));
        }
    }
    return result;
}

std::vector<std::string> RunnerControl::tunInterfaces(pid_t pid)
{
    std::vector<std::string> names;
    const std::string base = "/proc/" + std::to_string(pid);
    DIR *d = opendir((base + "/fd").c_str());
    // An fd folder that cannot be opened gives the same empty list as a process with no tunnel
    // open.
    if (!d)
        return names;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char target[PATH_MAX + 1];
        const ssize_t n = readlink((base + "/fd/" + e->d_name).c_str(), target, PATH_MAX);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != "/dev/net/tun")
            continue;
        std::istringstream info(readSmallFile(base + "/fdinfo/" + e->d_name, 4096));
        for (std::string line; std::getline(info, line);) {
            // A line "iff:", a tab and "tun0" yields tun0. A descriptor without a name there adds
            // nothing, and several descriptors on one interface list it once.
            if (line.rfind("iff:", 0) != 0)
                continue;
            std::istringstream value(line.substr(4));
            std::string name;
            if (value >> name && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    closedir(d);
    return names;
}

} // namespace zkhelper
