// Feeds outside text to the parsers of the addresses a configuration names:
// a WebSocket relay URL, the verification service's URL for an endpoint,
// host and port, and the engine's UDP endpoint.
#include "device/UdpConn.h"
#include "service/PeerRegistration.h"
#include "transport/SocketAddress.h"
#include "transport/websocket/WebSocketRelay.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace tunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (auto url = WebSocketRelay::parseUrl(text)) {
        if (url->host.empty() || url->target.empty() || url->target.front() != '/')
            __builtin_trap();
        // The host is dialled as written: whole, or whole between brackets.
        if (text.find(url->host) == std::string::npos)
            __builtin_trap();
        if (url->hostHeader.front() == '[' && text.find("[" + url->host + "]") == std::string::npos)
            __builtin_trap();
    }
    std::string error;
    PeerRegistration::verificationUrl(text, error);
    if (auto split = splitHostPort(text))
        if (split->host.empty() || split->port == 0)
            __builtin_trap();
    UdpAddress address;
    ParseUDPEndpoint(text, address, error);
    return 0;
}
