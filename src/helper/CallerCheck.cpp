/*
 * Resolves the parent process's executable through /proc and accepts the parent only when that
 * path equals an allowed entry exactly; a failed lookup yields an empty path, which is refused.
 */
#include "CallerCheck.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace zkhelper {

std::string CallerCheck::executableOf(pid_t pid)
{
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0)
        return {};
    // readlink adds no terminating NUL, so the length must come from n.
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool CallerCheck::parentIsAllowed(const std::vector<std::string> &allowedPaths)
{
    const pid_t parent = getppid();
    if (parent <= 1)
        return false;
    const std::string exe = executableOf(parent);
    if (exe.empty())
        return false;
    return std::find(allowedPaths.begin(), allowedPaths.end(), exe) != allowedPaths.end();
}

} // namespace zkhelper
