#pragma once

#include "CommandExecutor.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zkhelper {

// Starts other programs for the helper, always directly from an executable
// path and an argument vector (no shell). Every child gets a fixed, minimal
// environment (a fixed PATH and LC_ALL=C), default signal handling, no
// descriptors beyond the three standard ones, and its argv[0] set to the path.
// Every child leads a session of its own from its first instruction on.
class ProcessRunner : public CommandExecutor
{
public:
    // What is kept of each captured stream; the rest is read and dropped.
    static constexpr std::size_t kMaxKeptOutput = 1024 * 1024;

    // One deadline for every child of a whole helper run (besides each
    // run's own bound): a child still running then is killed. Unset: none.
    static void setRunDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
    static std::optional<std::chrono::steady_clock::time_point> runDeadline();

    // Standard output and standard error each to a pipe of its own, both
    // drained at the same time (a child filling one cannot block the other);
    // standard input from /dev/null. Waits for the child.
    static CommandResult runCommand(const std::string &cmd, const std::vector<std::string> &args);
    // As runCommand, but the child is killed once the bound has passed
    // (timedOut is then set): for programs that the helper waits on while it
    // holds its lock.
    static CommandResult runBounded(const std::string &cmd, const std::vector<std::string> &args,
                                    std::chrono::milliseconds bound);
    // As runCommand, with input as the child's standard input (a file in
    // memory, never a pipe the child must drain).
    static CommandResult runWithInput(const std::string &cmd, const std::vector<std::string> &args,
                                      const std::string &input);

    // The child shares the helper's standard streams; waits for it. Only
    // started, startError and exitCode of the result are set.
    template<typename... Args>
    static CommandResult runCommandWithOutPipe(const std::string &cmd, const Args &...args)
    {
        return runCommandWithOutPipeWithArr(cmd, std::vector<std::string>{std::string(args)...});
    }
    static CommandResult runCommandWithOutPipeWithArr(const std::string &cmd, const std::vector<std::string> &args);

    // Standard output to a pipe and returned as text ("" when it is not
    // UTF-8); standard error shared with the helper. Reads to end of output.
    static std::string captureOutput(const std::string &cmd, const std::vector<std::string> &args);

    struct Detached
    {
        bool started = false;
        std::string startError;
        pid_t pid = -1;
    };
    // Starts the child and returns at once without waiting. Its standard
    // output and standard error are the helper's own, so whoever reads the
    // helper's output goes on reading the child's after the helper has ended.
    // Standard input is /dev/null; the child leads a session of its own, so
    // signals meant for the caller's process group do not reach it.
    static Detached startDetached(const std::string &cmd, const std::vector<std::string> &args);

    // Like startDetached, but the child waits before it starts the program:
    // it leads a session of its own, has its signals, working folder,
    // scheduling, affinity, nice value and limits reset, and then blocks on a
    // pipe until release() lets it go on to the program. A gate that closes
    // without release (the helper ended first) ends the child without
    // starting anything. So the caller can record the child before it runs.
    struct Gated
    {
        bool started = false;
        std::string startError;
        pid_t pid = -1;
        int gate = -1; // the writing end of the gate
    };
    static Gated startGated(const std::string &cmd, const std::vector<std::string> &args);
    // Lets the gated child start its program; false when it could not be told.
    static bool release(Gated &gated);
    // Closes the gate without releasing: the child ends without starting.
    static void cancel(Gated &gated);

    // CommandExecutor: runCommand with argv[0] as the path.
    CommandResult run(const std::vector<std::string> &argv) override;
    CommandResult run(const std::vector<std::string> &argv, const std::string &input) override;

    // The environment every child gets.
    static const std::vector<std::string> &childEnvironment();
};

} // namespace zkhelper
