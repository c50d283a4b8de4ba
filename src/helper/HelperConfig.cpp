#include "HelperConfig.h"

#include "HelperClientPaths.h"
#include "ProcessHygiene.h"

#ifndef VELTO_CLIENT_PATHS
#define VELTO_CLIENT_PATHS ""
#endif

namespace zkhelper {

namespace {

std::vector<std::string> splitPaths(const std::string &list)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t sep = list.find(';', start);
        const std::string item = list.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (!item.empty() && item.front() == '/')
            out.push_back(item);
        if (sep == std::string::npos)
            break;
        start = sep + 1;
    }
    return out;
}

} // namespace

HelperConfig HelperConfig::installed()
{
    HelperConfig c;
    c.runtimeDir = "/run/velto";
    c.stateDir = "/var/lib/velto";
    c.tunnelRunner = "/usr/libexec/velto/ZKProvider";
    c.ovRunner = "/usr/sbin/openvpn";
    c.ipTool = "/bin/ip";
    c.resolvectlTool = "/usr/bin/resolvectl";
    c.resolvConf = "/etc/resolv.conf";
    c.resolvedMarker = "/run/systemd/resolve/io.systemd.Resolve";
    c.allowedCallers = splitPaths(VELTO_CLIENT_PATHS);
    c.callerUid = ProcessHygiene::caller().uid;
    return c;
}

} // namespace zkhelper
