#pragma once

#include <string>

namespace zkhelper {

// Exit statuses of one helper run. The client may tell them apart; any status
// other than 0 means the command did not (fully) take effect.
enum ExitStatus : int {
    ExitOk = 0,            // the command was carried out
    ExitFailed = 1,        // a step failed (a tool, a file, the runner)
    ExitRefused = 2,       // unknown word, wrong operands, refused input: nothing was done
    ExitCallerRefused = 3, // the process that started the helper is not the installed client
};

// Outcome of a command or of one of its steps: a status and, when it is not
// ExitOk, one line (no line feed) for standard error. Messages never carry a
// secret (credentials, key material).
class HelperResult
{
public:
    static HelperResult ok() { return {}; }
    static HelperResult failed(std::string message) { return {ExitFailed, std::move(message)}; }
    static HelperResult refused(std::string message) { return {ExitRefused, std::move(message)}; }
    static HelperResult callerRefused(std::string message) { return {ExitCallerRefused, std::move(message)}; }

    int exitStatus() const { return m_status; }
    const std::string &message() const { return m_message; }
    bool isOk() const { return m_status == ExitOk; }
    bool isRefused() const { return m_status == ExitRefused || m_status == ExitCallerRefused; }

    // Keeps the first failure when several steps of one command are run to
    // the end (ovStop cleans up even after a failed step).
    void keepFirstFailure(const HelperResult &other)
    {
        if (isOk() && !other.isOk())
            *this = other;
    }

private:
    HelperResult() = default;
    HelperResult(int status, std::string message) : m_status(status), m_message(std::move(message)) {}

    int m_status = ExitOk;
    std::string m_message;
};

} // namespace zkhelper
