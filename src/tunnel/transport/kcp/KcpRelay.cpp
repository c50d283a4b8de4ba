#include "KcpRelay.h"

namespace KcpRelay {

std::unique_ptr<StreamRelay> start(const std::string &server, RelaySettings settings, RelayHooks hooks,
                                   std::string &error, KcpSessionSettings session)
{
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
