#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zkhelper {

// Where the helper finds its programs, tools and files. The installed helper
// uses installed(), whose values are compiled in; it reads no environment
// variable and no configuration file. Tests build their own.
struct HelperConfig
{
    // Runtime files (root only): the folder and the names inside it.
    std::string runtimeDir;
    std::string tunnelConfigName = "zk.conf";   // the tunnel runner's configuration
    std::string ovConfigName = "c.ovpn";        // the OpenVPN client configuration
    std::string ovAuthName = "a.dat";           // the OpenVPN credentials
    std::string runnerRecordName = "ovpn.pid";  // pid and start time of the OpenVPN runner
    std::string resolvRecordName = "resolv.saved"; // resolv.conf as it was before setDNS
    std::string lockName = "lock";

    // Programs the helper starts.
    std::string tunnelRunner; // the outside tunnel runner of start/stop
    std::string ovRunner;     // the OpenVPN runner
    std::string ipTool;       // iproute2
    std::string resolvectlTool;

    // DNS: the resolver file, and the file whose presence means that
    // systemd-resolved runs (then resolvectl is used instead).
    std::string resolvConf;
    std::string resolvedMarker;

    // Executables allowed as the helper's parent process.
    std::vector<std::string> allowedCallers;

    std::chrono::milliseconds inputTimeout{10000};
    std::chrono::milliseconds lockTimeout{60000};
    std::chrono::milliseconds runnerTermGrace{3000};
    std::chrono::milliseconds runnerKillGrace{1000};

    std::string runtimeFile(const std::string &name) const { return runtimeDir + "/" + name; }

    static HelperConfig installed();
};

} // namespace zkhelper
