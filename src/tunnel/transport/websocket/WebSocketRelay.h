#pragma once

#include "transport/StreamRelay.h"

#include <chrono>
#include <optional>
#include <string>

namespace tunnel {

// The relay for "ws" and "wss" endpoints: one datagram is one binary
// WebSocket message (RFC 6455), plain or inside TLS. TLS always verifies the
// server: its chain against the system's roots plus, when the environment
// names one in VELTO_RELAY_CA_FILE, that file's authorities; its name against
// the URL's host (also an IP address); SNI carries the host name. Messages
// from the server larger than 1,700 bytes end the connection. The relay
// re-dials by itself when its reader ends (3 s spacing).
namespace WebSocketRelay {

constexpr const char *kCaFileVariable = "VELTO_RELAY_CA_FILE";
constexpr std::size_t kMessageLimit = 1700;

struct Url
{
    bool secure = false;
    std::string host; // without brackets
    unsigned short port = 0;
    std::string target; // path and query, "/" at least
    std::string hostHeader;
};
// "ws://host[:port][/path]" or "wss://..."; nullopt for anything else.
std::optional<Url> parseUrl(const std::string &text);

// Dials the URL: TCP within `limit`, then TLS ("wss") and the opening
// handshake within the same limit.
DialResult dial(const std::string &url, std::chrono::milliseconds limit = std::chrono::seconds(10));

std::unique_ptr<StreamRelay> start(const std::string &url, RelaySettings settings, RelayHooks hooks,
                                   std::string &error);

} // namespace WebSocketRelay

} // namespace tunnel
