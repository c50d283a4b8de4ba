#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zkhelper {

// Establishes that the helper was started by the installed client: the
// executable of the parent process (as the kernel names it in
// /proc/<pid>/exe) must be one of the allowed paths. A parent that has
// already ended (the helper then belongs to init) or whose executable was
// replaced on disk ("... (deleted)") does not pass.
class CallerCheck
{
public:
    static std::string executableOf(pid_t pid);
    static bool parentIsAllowed(const std::vector<std::string> &allowedPaths);
};

} // namespace zkhelper
