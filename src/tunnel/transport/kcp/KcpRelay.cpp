#include "KcpRelay.h"

#include <cstdlib>

namespace tunnel {

namespace KcpRelay {

KcpSessionSettings sessionSettings(KcpSessionSettings base, std::string &warning)
{
    warning.clear();
    const char *value = std::getenv(kFlushOnInputVariable);
    std::string text = value ? value : "";
    if (text == "1")
        base.flushOnInput = true;
    else if (!text.empty() && text != "0")
        warning = std::string(kFlushOnInputVariable) + " must be 0 or 1, ignored";
    return base;
}

std::unique_ptr<StreamRelay> start(const std::string &server, RelaySettings settings, RelayHooks hooks,
                                   std::string &error, KcpSessionSettings session)
{
    std::string warning;
    session = sessionSettings(session, warning);
    if (!warning.empty() && hooks.logError)
        hooks.logError("kcp: " + warning);
    settings.kind = "kcp";
    settings.connectionName = "kcp";
    settings.redialSpacingSeconds = 0;
    settings.redialWhenReadEnds = false;
    settings.logReadError = true;
    settings.traceLocalReads = settings.deviceType == 3;
    return StreamRelay::start(
        std::move(settings), [server, session] { return KcpSession::dial(server, session); }, std::move(hooks),
        error);
}

} // namespace KcpRelay

} // namespace tunnel
