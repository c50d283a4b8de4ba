#pragma once

// The platform's shared VPN configuration manager, reduced to what the client
// asks of it: stopping the tunnel of its own configuration.
class VPNManager
{
public:
    virtual ~VPNManager() = default;
    // Asks the manager's connection to stop; returns at once. Without a
    // configuration of its own the request has no effect.
    virtual void stopVPNTunnel() = 0;
};
