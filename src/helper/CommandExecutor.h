#pragma once

#include <string>
#include <vector>

namespace zkhelper {

// What became of one child run with captured output.
struct CommandResult
{
    bool started = false;            // false: the program could not be started
    std::string startError;          // why it could not be started
    std::string rawOutput;           // standard output, bytes as read
    std::string rawErrors;           // standard error, bytes as read
    std::vector<std::string> output; // standard output as lines (TextLines::split)
    std::vector<std::string> errors; // standard error as lines
    int exitCode = -1;               // exit status; 128 + signal number when killed
    bool timedOut = false;           // killed because it outlived its bound

    bool succeeded() const { return started && exitCode == 0; }

    // One line naming what went wrong: the start error, else the first
    // non-empty error line, else the exit status.
    std::string failureText() const;
};

// Runs a program from its path and argument vector (argv[0] is the path),
// capturing both output streams, and waits for it. The system-network
// backends run every tool through this, so tests can record and answer the
// runs instead of starting programs.
class CommandExecutor
{
public:
    virtual ~CommandExecutor() = default;
    virtual CommandResult run(const std::vector<std::string> &argv) = 0;
    // The same, with input as the program's standard input (read from a
    // file of its own in memory, so a program that does not read it never
    // blocks the run).
    virtual CommandResult run(const std::vector<std::string> &argv, const std::string &input) = 0;
};

} // namespace zkhelper
