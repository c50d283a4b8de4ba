#pragma once

#include <string>

#include <netinet/in.h>

namespace tunnel {

// An interface's own IPv4 address and prefix length.
struct InterfaceAddress
{
    bool given = false;
    in_addr address {};
    int prefix = 32;
};

// "a.b.c.d/len" or "a.b.c.d" (a /32). The empty text and the whole range
// "0.0.0.0/0" name no address (`given` stays false). False for anything else.
bool parseInterfaceAddress(const std::string &text, InterfaceAddress &out);

// Gives the interface `name` the MTU, the address (when given) and its link
// state up, as `ip link set ... mtu ... up` and `ip addr add` would. False
// with `why` set when the system refuses one of them.
bool configureInterface(const std::string &name, const InterfaceAddress &address, int mtu, std::string &why);

} // namespace tunnel
