#pragma once

#include <memory>
#include <string>

#include "common/UdpAddress.h"

namespace tunnel {

class Device;
class UdpConn;

// A UDP socket bound to `local` (port 0: any free port) and left unconnected,
// the way a server end listens. Null with `error` when it cannot be opened.
std::shared_ptr<UdpConn> ListenUdp(const UdpAddress &local, std::string &error);

// Gives `device` such a socket: it answers each peer at the source of its last
// authenticated datagram.
bool ListenUDP(Device &device, const UdpAddress &local, std::string &error);

} // namespace tunnel
