#pragma once

#include "VPNManager.h"

// Linux has no system VPN manager for the client's configurations: the
// client never saves one, so a stop request finds nothing to stop.
class LinuxVPNManager : public VPNManager
{
public:
    void stopVPNTunnel() override;
};
