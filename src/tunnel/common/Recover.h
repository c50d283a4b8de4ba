#pragma once

#include "logger/Wlogger.h"

#include <exception>
#include <string>
#include <utility>

namespace tunnel {

// Runs the body of a long-lived task. A fault that escapes it is logged as
// "recover <name> err: <fault>" and ends this task alone, never the host
// process the core runs in.
template <typename Body>
void recovering(const char *name, Body &&body) noexcept
{
    std::string fault;
    try {
        std::forward<Body>(body)();
        return;
    } catch (const std::exception &e) {
        fault = e.what();
    } catch (...) {
        fault = "unknown fault";
    }
    try {
        Wlogger::SaveErrLog(std::string("recover ") + name + " err: " + fault);
    } catch (...) {
        // nothing more can be done for a task that cannot even log
    }
}

} // namespace tunnel
