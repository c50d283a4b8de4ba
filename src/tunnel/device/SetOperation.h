#pragma once

#include <string>
#include <vector>

#include "common/Crypto.h"

namespace tunnel {

class Device;

// Configures the device with "key=value" lines, applied in order; answers ""
// or the failure text of the first line that failed (earlier lines stay
// applied). Keys:
//
//   own_private=<base64 of 32 bytes>      the device's private key
//   own_public=<base64 of 32 bytes>       the device's public key; must be the
//                                         public key of own_private when that is set
//   their_public=<base64 of 32 bytes>     the peer's key: keeps the peer when
//                                         the key is the same, else replaces it
//   endpoint=<ip:port | [ipv6]:port>      the peer's address: a new connected socket
//   allowed_ip=<prefix>                   e.g. "0.0.0.0/0"
//   persistent_keepalive_interval=<0..65535>   seconds; 0 to non-zero sends a keepalive
//
// A line without "=" answers "Failed to unmarshal:" + line; an unknown key
// "Invalid UAPI key (device configuration):" + line. Lines that act on the
// peer fail while there is none.
std::string SetOperation(Device &device, const std::vector<std::string> &lines);

// Standard base64 of exactly 32 bytes; answers "" or the error.
std::string loadExactBase64(const std::string &text, crypto::Key &out);

} // namespace tunnel
