#include "LinuxVPNManager.h"

void LinuxVPNManager::stopVPNTunnel()
{
}
