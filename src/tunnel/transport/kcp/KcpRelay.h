#pragma once

#include "transport/StreamRelay.h"
#include "transport/kcp/KcpSession.h"

#include <string>

namespace tunnel {

// The relay for "kcp" endpoints: one datagram is one message of a KCP
// session to the server; every re-dial request re-dials (no spacing).
namespace KcpRelay {

// "1" makes the session acknowledge what arrived as soon as it was taken in
// instead of at the next interval; unset, empty or "0" keeps the default
// (off). A deployment setting of the machine running the relay (the runner
// runs as root, its environment set by whoever starts it), never one of the
// tunnel's configuration.
constexpr const char *kFlushOnInputVariable = "VELTO_KCP_FLUSH_ON_INPUT";

// `base` with the environment's flush-on-input applied. Any other value of the
// variable leaves `base` as it is and sets `warning`.
KcpSessionSettings sessionSettings(KcpSessionSettings base, std::string &warning);

// Starts the relay; the session settings pass through sessionSettings() first.
std::unique_ptr<StreamRelay> start(const std::string &server, RelaySettings settings, RelayHooks hooks,
                                   std::string &error, KcpSessionSettings session = KcpSessionSettings());

} // namespace KcpRelay

} // namespace tunnel
