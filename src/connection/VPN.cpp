/*
 * Builds the shared VPN on first use and keeps its manager non-null, because vpnManager()
 * dereferences it.
 */
#include "VPN.h"

#include "LinuxVPNManager.h"

VPN &VPN::shared()
{
    static VPN instance;
    return instance;
}

VPN::VPN() : m_vpnManager(std::make_shared<LinuxVPNManager>()) {}

void VPN::setVpnManagerForTesting(std::shared_ptr<VPNManager> manager)
{
    m_vpnManager = manager ? std::move(manager) : std::make_shared<LinuxVPNManager>();
}
