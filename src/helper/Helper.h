#pragma once

#include <chrono>

#include "ChangeRecord.h"
#include "HelperConfig.h"
#include "HelperResult.h"
#include "SystemNetwork.h"

#include <functional>
#include <memory>
#include <optional>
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
//    user is refused, except those that end or undo the caller's own
//    (ovStop, stop, deleteDNS);
//  - runners are known from the helper's own records only;
//  - ovStop takes down only an interface the caller's own runner holds;
//  - what the helper changes for a caller's tunnel is recorded exactly
//    (ChangeRecord) and ends with that tunnel: routes are removed only
//    through the caller's live tunnel; the default routes it moves are
//    saved as whole lines and exactly those are put back when the tunnel
//    ends or the client asks; never a blackhole, unreachable or prohibit
//    route;
//  - setDNS needs the caller's running tunnel and acts on its links only;
//    deleteDNS reverts only links the caller's live tunnel still holds, and
//    the resolver file while no other user's tunnel owns it;
//  - every tunnel keeps to one rule (AddressRule), its addresses and the
//    routes on its interface: start refuses an allow_ip that breaks it
//    before it writes the configuration; ovStart makes the runner's device
//    (TunnelDevice, no router advertisements) and answers only once the
//    tunnel is open and keeps to the rule, and a watcher (AddressWatch)
//    takes the tunnel down and ends the runner when an address or route it
//    gets later, or a change of the machine or of its resolvers, breaks it;
//    setDNS and deleteDNS do the same for a tunnel their change breaks.
// The helper prints nothing on standard output itself.
class Helper
{
public:
    using CallerCheckFn = std::function<bool()>;

    Helper(HelperConfig config, SystemNetwork &network, CallerCheckFn callerCheck, int inputFd = STDIN_FILENO);

    HelperResult run(const std::vector<std::string> &arguments);

    // run(), then one line "ZKHelper: <message>" on errorFd for each thing
    // the run set aside (a record it could not read) and one when the run
    // did not succeed; returns the exit status.
    int runAndReport(const std::vector<std::string> &arguments, int errorFd = STDERR_FILENO);

    // The checks that need nothing but the arguments (known word, operand
    // shapes): the installed helper makes them before it takes root rights
    // in full, so a run that can be refused never becomes root's.
    static HelperResult precheck(const std::vector<std::string> &arguments);

    // One line "ZKHelper: <message>" on errorFd for a result that is not
    // success, written without ever waiting on a reader that does not read
    // (dropped then); returns the exit status.
    static int report(const HelperResult &result, int errorFd = STDERR_FILENO);
    static void reportLine(const std::string &message, int errorFd = STDERR_FILENO);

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
    // Opens the runtime folder and the caller's folder, waits for the lock
    // (one run of a caller waits; a second is refused), sweeps what
    // interrupted writes left, ends the records of tunnels that have ended,
    // refuses when another user's tunnel runs (unless the word only ends or
    // undoes the caller's own: Turn::EndsOwn) or when the run is past its
    // deadline, and runs work. With Turn::AfterOwnStart it first waits
    // (without the lock) while a start of the caller's own tunnel is under
    // way, so that it finds what that start put in place.
    enum class Turn { Any, EndsOwn, AfterOwnStart };
    HelperResult locked(const std::string &word, const std::function<HelperResult(Locked &)> &work,
                        Turn turn = Turn::Any);
    // Takes the lock again after work let it go; the runners are read anew.
    bool relock(Locked &state, std::string *why);
    // Runs wait (a runner's start or end) with the lock let go, then takes
    // it again; meanwhile the run counts as the caller's tunnel.
    HelperResult withoutLock(Locked &state, const std::function<HelperResult()> &wait);
    // The mark by which other runs know that this one starts the caller's
    // tunnel (its pid and start time); cleared only when it is still this
    // run's.
    bool markStarting(Locked &state, std::string *why);
    void clearStarting(Locked &state);
    void loadRunners(Locked &state) const;
    static bool isLive(const Locked &state, unsigned uid, pid_t pid, unsigned long long start);
    // Ends the change record of every caller whose tunnel has ended.
    void settleRecords(Locked &state);
    // A caller's change record (an unreadable one set aside and noted).
    ChangeRecord loadRecord(const SecureDir &folder);
    // The caller's change record, begun for its live tunnel when one runs.
    ChangeRecord tunnelRecord(const Locked &state);
    std::vector<ChangeRecord::LinkRef> ownLinks(const Locked &state);
    HelperResult endOwnRunners(Locked &state);
    // Removes the device the helper made for the caller's OpenVPN runner,
    // and its record, once nothing holds it.
    void removeOwnDevice(const Locked &state);
    // Runs change (a change of the machine's resolvers), then takes down and
    // ends every live runner (of any caller) whose tunnel now holds one of
    // the machine's resolvers in its networks; answers change's result.
    HelperResult changeResolvers(Locked &state, const std::function<HelperResult()> &change);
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
    std::vector<std::string> m_notices; // what this run reports besides its result
};

} // namespace zkhelper
