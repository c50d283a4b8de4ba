#pragma once

#include <string>

namespace zkhelper {

// What the installed helper does to its own process before it looks at
// anything the caller gave it: the three standard descriptors open (on
// /dev/null when missing), every other descriptor closed, the environment
// emptied but for a fixed PATH, umask 077, no blocked signals, no file size
// limit, no core dumps, SIGPIPE ignored (a closed output pipe must not end a
// run half way). When it runs setuid root, it becomes
// root in full (real, effective and saved ids, no supplementary groups), so
// the tools it starts run as root too.
class ProcessHygiene
{
public:
    static bool apply(std::string *why);
};

} // namespace zkhelper
