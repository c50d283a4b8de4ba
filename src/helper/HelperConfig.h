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
    // Runtime files (root only): the folder and the names inside it. Each
    // caller (real user id) has a folder of its own, "u<uid>", holding its
    // configuration unit, its runner's record and the record of what the
    // helper changed for its tunnel; the lock is the machine's.
    std::string runtimeDir;
    std::string tunnelConfigName = "zk.conf";   // the tunnel runner's configuration
    std::string ovConfigName = "c.ovpn";        // the OpenVPN client configuration (in the unit)
    std::string ovAuthName = "a.dat";           // the OpenVPN credentials (in the unit)
    std::string unitLinkName = "unit";          // link to the current unit folder "unit.<hex>"
    std::string runnerRecordName = "ovpn.pid";  // pid, start time and unit of the OpenVPN runner
    std::string runnerPidName = "openvpn.pid";  // written by the runner once past its configuration
    std::string runnerDeviceName = "ovpn.dev";  // the device the helper made for the runner (TunnelDevice)
    std::string tunnelRecordName = "zkprovider.pid"; // written by the tunnel runner: pid, start time, interface
    std::string changesName = "changes";          // what the helper changed for the caller's live tunnel (ChangeRecord)
    std::string queueName = "queued";             // held by the caller's one run that waits for the lock
    std::string startingName = "starting";        // pid and start time of the caller's run starting the tunnel runner
    std::string tunnelLogName = "tunnel.log";     // the tunnel runner's one log (its fixed log_path)
    std::string peerRecordName = "peer_data";     // the tunnel runner's registration record, beside its log
    std::string lockName = "lock";

    // Persistent state (root only, survives a reboot): the records of the
    // resolver files setDNS changed.
    std::string stateDir;
    std::string resolvRecordPrefix = "resolv-";

    // Programs the helper starts.
    std::string tunnelRunner; // the outside tunnel runner of start/stop
    std::string ovRunner;     // the OpenVPN runner
    std::string ipTool;       // iproute2
    std::string resolvectlTool;

    // DNS: the resolver file, and the file whose presence means that
    // systemd-resolved runs (then resolvectl is used instead).
    std::string resolvConf;
    std::string resolvedMarker;

    // The real user id of the caller: its own state is all a run acts on.
    unsigned callerUid = 0;

    // Executables allowed as the helper's parent process.
    std::vector<std::string> allowedCallers;

    std::chrono::milliseconds inputTimeout{10000};
    std::chrono::milliseconds lockTimeout{60000};
    std::chrono::milliseconds runnerTermGrace{3000};
    std::chrono::milliseconds runnerKillGrace{1000};
    // How long ovStart waits for the runner to get past its configuration.
    std::chrono::milliseconds runnerReadyTimeout{20000};
    // How long start and stop wait for one run of the tunnel runner
    // (registration with the service and the relay's first dial happen
    // during its start; its stop waits up to 10 s for the tunnel to end).
    std::chrono::milliseconds tunnelStartLimit{30000};
    std::chrono::milliseconds tunnelStopLimit{15000};
    // One bound for every program a run starts once it holds the lock (each
    // program's own bound aside): a run that holds the lock ends well before
    // others give up waiting for it, and a run past it changes nothing more.
    std::chrono::milliseconds runLimit{50000};
    // How many runs of one caller may be alive at once (each holds a slot
    // from before it takes root rights in full).
    int runSlots = 8;

    std::string runtimeFile(const std::string &name) const { return runtimeDir + "/" + name; }
    static std::string userFolderName(unsigned uid) { return "u" + std::to_string(uid); }
    std::string userFile(unsigned uid, const std::string &name) const
    {
        return runtimeDir + "/" + userFolderName(uid) + "/" + name;
    }

    static HelperConfig installed();
};

} // namespace zkhelper
