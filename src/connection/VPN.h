#pragma once

#include <memory>

#include "VPNManager.h"

// Holds the platform's shared VPN manager for the application. Its one user is
// the sign-out, which asks it to stop its tunnel before the sign-out is
// announced.
class VPN
{
public:
    static VPN &shared();

    VPNManager &vpnManager() { return *m_vpnManager; }

    // Tests: replaces the manager (nullptr: the platform's again).
    void setVpnManagerForTesting(std::shared_ptr<VPNManager> manager);

private:
    VPN();
    std::shared_ptr<VPNManager> m_vpnManager;
};
