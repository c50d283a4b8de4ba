#pragma once

#include <QString>

#include <functional>

// Error reports to the service (the heartbeat reports its failures here).
class ErrorLogReporter
{
public:
    // Posts "error_code" = code, "error_msg" = message and "error_type" =
    // "40000" to "mac/Report/ErrorLog" and returns at once. The reply goes
    // through the usual reply handling and is then dropped; nothing is retried.
    // done (when given) runs on the main thread once the call has ended,
    // answered or failed.
    static void reportErrorLog(const QString &code, const QString &message, std::function<void()> done = {});
};
