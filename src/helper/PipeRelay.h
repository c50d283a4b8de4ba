#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace zkhelper {

// Two pipe helpers kept with the process runners. Nothing in the helper's
// commands calls them.
class PipeRelay
{
public:
    // Reads readFd to its end; when the bytes are UTF-8 text that contains
    // readContent, writes writeContent to writeFd and returns true; otherwise
    // returns false (an empty readContent is contained in nothing).
    static bool writeWhenRead(int readFd, int writeFd, const std::string &readContent,
                              const std::string &writeContent);

    // Calls writeWhenRead until it returns true, on a background thread,
    // pausing one second between attempts. The pause is injectable so tests
    // need not wait; the returned thread stops early when asked.
    using Pause = std::function<void(std::chrono::milliseconds, std::stop_token)>;
    static std::jthread loopRW(int readFd, int writeFd, std::string readContent, std::string writeContent,
                               Pause pause = {});
};

} // namespace zkhelper
