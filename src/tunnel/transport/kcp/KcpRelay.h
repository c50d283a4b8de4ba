#pragma once

#include "transport/StreamRelay.h"
#include "transport/kcp/KcpSession.h"

// The relay for "kcp" endpoints: one datagram is one message of a KCP
// session to the server; every re-dial request re-dials (no spacing).
namespace KcpRelay {

std::unique_ptr<StreamRelay> start(const std::string &server, RelaySettings settings, RelayHooks hooks,
                                   std::string &error, KcpSessionSettings session = KcpSessionSettings());

} // namespace KcpRelay
