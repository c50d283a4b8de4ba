#include "RunnerControl.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zkhelper {

RunnerControl::RunnerControl(const SecureDir &dir, std::string recordName, Bounds bounds)
    : m_dir(dir), m_recordName(std::move(recordName)), m_bounds(bounds)
{
}

std::optional<unsigned long long> RunnerControl::liveStartTime(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat))
        return std::nullopt;
    // The command name (field 2) is in parentheses and may hold spaces: the
    // fields that follow start after the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state; // field 3
    if (state == "Z" || state == "X" || state == "x")
        return std::nullopt;
    std::string skip;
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

HelperResult RunnerControl::record(pid_t pid)
{
    const auto start = liveStartTime(pid);
    if (!start)
        return HelperResult::failed("the OpenVPN runner ended at once");
    std::string why;
    const std::string text = std::to_string(pid) + " " + std::to_string(*start) + "\n";
    if (!m_dir.writeAtomic(m_recordName, text, 0600, &why))
        return HelperResult::failed(why);
    return HelperResult::ok();
}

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

HelperResult RunnerControl::endRecorded()
{
    std::string why;
    struct stat st {};
    if (!m_dir.statEntry(m_recordName, &st))
        return HelperResult::ok();
    const auto text = m_dir.readFile(m_recordName, 256, &why);
    long long pid = 0;
    unsigned long long start = 0;
    if (text) {
        std::istringstream in(*text);
        if (!(in >> pid >> start))
            pid = 0;
    }
    HelperResult result = HelperResult::ok();
    if (pid > 1) {
        const auto p = static_cast<pid_t>(pid);
        const auto now = liveStartTime(p);
        if (now && *now == start) {
            kill(p, SIGTERM);
            if (!waitGone(p, start, m_bounds.termGrace)) {
                kill(p, SIGKILL);
                if (!waitGone(p, start, m_bounds.killGrace))
                    result = HelperResult::failed("the OpenVPN runner (pid " + std::to_string(pid) + ") did not end");
            }
        }
    }
    if (result.isOk() && !m_dir.removeFile(m_recordName, &why))
        result = HelperResult::failed(why);
    return result;
}

} // namespace zkhelper
