#pragma once

#include <chrono>

#include "HelperConfig.h"
#include "HelperResult.h"
#include "SystemNetwork.h"

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zkhelper {

class SecureDir;

// The helper's command dispatcher: one command word and its operands per run.
//
//   word        operands                       standard input
//   runCommand  a route shape (RouteRequest)   -
//   ovStop      <interface> down               -      ("" as interface: none known)
//   start       none                           optional frame: tunnel runner configuration
//   stop        none                           -
//   clearRoute  none                           -
//   ovStart     none                           -
//   ovConfig    none                           two frames: configuration, credentials
//   setDNS      none                           -
//   deleteDNS   none                           -
//
// The word must be the whole first argument, letters case included. Before
// anything else the caller is checked; then the operands (and input) are
// checked in full before anything changes; then state-changing work runs
// under the helper lock.
//
// The caller check is no boundary (a member of the helper's group can pass
// it), so every command holds on its own against any member of the group:
//  - each caller (real user id) has its own state: its configuration unit
//    (configuration and credentials in one folder that replaces the previous
//    one at once), its runner, its records of the default route and the
//    resolver file; ovStart, ovStop and the restores act on the caller's own
//    only;
//  - while one user's tunnel runs, every state-changing command of another
//    user is refused;
//  - ovStop takes down only an interface the caller's own runner holds;
//  - ovStart answers only once the runner has got past its configuration.
// The helper prints nothing on standard output itself.
class Helper
{
public:
    using CallerCheckFn = std::function<bool()>;

    Helper(HelperConfig config, SystemNetwork &network, CallerCheckFn callerCheck, int inputFd = STDIN_FILENO);

    HelperResult run(const std::vector<std::string> &arguments);

    // run(), then one line "ZKHelper: <message>" on errorFd when the run did
    // not succeed; returns the exit status.
    int runAndReport(const std::vector<std::string> &arguments, int errorFd = STDERR_FILENO);

    // The command words, in the order the dispatcher tests them.
    static const std::vector<std::string> &commandWords();

    // The DNS servers setDNS gives the system.
    static const std::vector<std::string> &dnsServers();

    // The commands, one per word (operands after the word).
    HelperResult runCommand(const std::vector<std::string> &ops);
    HelperResult ovStop(const std::vector<std::string> &ops);
    HelperResult start(const std::vector<std::string> &ops);
    HelperResult stop(const std::vector<std::string> &ops);
    HelperResult clearRoute(const std::vector<std::string> &ops);
    HelperResult ovStart(const std::vector<std::string> &ops);
    HelperResult ovConfig(const std::vector<std::string> &ops);
    HelperResult setDNS(const std::vector<std::string> &ops);
    HelperResult deleteDNS(const std::vector<std::string> &ops);

private:
    struct Locked;
    // Opens the runtime folder and the caller's folder, takes the lock,
    // sweeps what interrupted writes left, refuses when another user's
    // tunnel runs, and runs work.
    HelperResult locked(const std::string &word, const std::function<HelperResult(Locked &)> &work);
    HelperResult endOwnRunners(Locked &state);
    // Runs the tunnel runner with the arguments, killed after bound.
    HelperResult runTunnelRunner(const std::vector<std::string> &args, std::chrono::milliseconds bound);
    // Ends the caller's tunnel runner, if one runs.
    HelperResult stopOwnTunnel(Locked &state);
    std::vector<std::string> ownInterfaces(const Locked &state) const;
    void removeUnits(const Locked &state, const std::vector<std::string> &keep) const;

    HelperConfig m_config;
    SystemNetwork &m_network;
    CallerCheckFn m_callerCheck;
    int m_inputFd;
};

} // namespace zkhelper
