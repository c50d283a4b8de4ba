#include "Helper.h"

#include <optional>

#include "HelperLock.h"
#include "InputFrames.h"
#include "Operands.h"
#include "OvpnConfigPolicy.h"
#include "ProcessRunner.h"
#include "RouteRequest.h"
#include "RunnerControl.h"
#include "SecureDir.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sstream>
#include <sys/random.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zkhelper {

namespace {

constexpr std::size_t kMaxTunnelConfigBytes = 64 * 1024;

using Handler = HelperResult (Helper::*)(const std::vector<std::string> &);

// The dispatcher's table: one row per command word, in the order the words
// are tested.
struct Command
{
    const char *word;
    Handler handler;
};

HelperResult refuseOperands(const std::string &word, const std::string &expected)
{
    return HelperResult::refused(word + ": " + expected);
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

// What a state-changing run works with, under the lock.
struct Helper::Locked
{
    SecureDir runtime;
    SecureDir user; // the caller's folder
    std::vector<RunnerControl::Runner> runners; // live runners of every caller
    std::vector<RunnerControl::Runner> own;     // those of the caller
    std::optional<RunnerControl::TunnelRunner> ownTunnel; // the caller's tunnel runner (start/stop)
};

Helper::Helper(HelperConfig config, SystemNetwork &network, CallerCheckFn callerCheck, int inputFd)
    : m_config(std::move(config)), m_network(network), m_callerCheck(std::move(callerCheck)), m_inputFd(inputFd)
{
}

namespace {

const std::vector<Command> &commandTable()
{
    static const std::vector<Command> table{
        {"runCommand", &Helper::runCommand}, {"ovStop", &Helper::ovStop},
        {"start", &Helper::start},           {"stop", &Helper::stop},
        {"clearRoute", &Helper::clearRoute}, {"ovStart", &Helper::ovStart},
        {"ovConfig", &Helper::ovConfig},     {"setDNS", &Helper::setDNS},
        {"deleteDNS", &Helper::deleteDNS}};
    return table;
}

} // namespace

const std::vector<std::string> &Helper::commandWords()
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        for (const Command &c : commandTable())
            w.emplace_back(c.word);
        return w;
    }();
    return words;
}

const std::vector<std::string> &Helper::dnsServers()
{
    static const std::vector<std::string> servers{"8.8.8.8", "8.8.4.4"};
    return servers;
}

HelperResult Helper::run(const std::vector<std::string> &arguments)
{
    if (!m_callerCheck || !m_callerCheck())
        return HelperResult::callerRefused("not started by the installed client");
    if (arguments.empty())
        return HelperResult::refused("usage: ZKHelper <command> [operands...]");
    const std::vector<std::string> operands(arguments.begin() + 1, arguments.end());
    for (const Command &c : commandTable()) {
        if (arguments.front() == c.word)
            return (this->*c.handler)(operands);
    }
    return HelperResult::refused("unknown command");
}

int Helper::runAndReport(const std::vector<std::string> &arguments, int errorFd)
{
    const HelperResult result = run(arguments);
    if (!result.isOk()) {
        std::string line = "ZKHelper: ";
        for (char c : result.message())
            line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
        line += '\n';
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t put = write(errorFd, line.data() + done, line.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
    }
    return result.exitStatus();
}

HelperResult Helper::locked(const std::string &word, const std::function<HelperResult(Locked &)> &work)
{
    std::string why;
    auto runtime = SecureDir::openPrivate(m_config.runtimeDir, &why);
    if (!runtime)
        return HelperResult::failed(why);
    auto lock = HelperLock::acquire(*runtime, m_config.lockName, m_config.lockTimeout, &why);
    if (!lock)
        return HelperResult::failed(why);
    auto user = runtime->openPrivateChild(HelperConfig::userFolderName(m_config.callerUid), true, &why);
    if (!user)
        return HelperResult::failed(why);
    // Under the lock no other run writes here: what is temporary is left over.
    runtime->sweepTemporaries();
    user->sweepTemporaries();

    RunnerControl control(m_config.runtimeDir, m_config.runnerRecordName,
                          {m_config.runnerTermGrace, m_config.runnerKillGrace});
    std::vector<RunnerControl::Runner> runners = control.liveRunners(*runtime);
    std::vector<RunnerControl::TunnelRunner> tunnels = RunnerControl::liveTunnelRunners(*runtime, m_config.tunnelRecordName);
    Locked state{std::move(*runtime), std::move(*user), std::move(runners), {}, {}};
    auto inUse = [&](unsigned uid) {
        return HelperResult::refused(word + ": the tunnel is in use by another user (uid " + std::to_string(uid) + ")");
    };
    for (const RunnerControl::Runner &r : state.runners) {
        if (r.uid != m_config.callerUid)
            return inUse(r.uid);
        state.own.push_back(r);
    }
    for (const RunnerControl::TunnelRunner &t : tunnels) {
        if (t.uid != m_config.callerUid)
            return inUse(t.uid);
        state.ownTunnel = t;
    }
    return work(state);
}

std::vector<std::string> Helper::ownInterfaces(const Locked &state) const
{
    std::vector<pid_t> pids;
    for (const RunnerControl::Runner &r : state.own)
        pids.push_back(r.pid);
    if (state.ownTunnel)
        pids.push_back(state.ownTunnel->pid);
    std::vector<std::string> names;
    for (pid_t pid : pids) {
        for (const std::string &n : RunnerControl::tunInterfaces(pid)) {
            if (!contains(names, n))
                names.push_back(n);
        }
    }
    return names;
}

HelperResult Helper::endOwnRunners(Locked &state)
{
    RunnerControl control(m_config.runtimeDir, m_config.runnerRecordName,
                          {m_config.runnerTermGrace, m_config.runnerKillGrace});
    HelperResult result = control.end(state.own);
    if (result.isOk()) {
        state.own.clear();
        std::string why;
        if (!state.user.removeFile(m_config.runnerRecordName, &why))
            result = HelperResult::failed(why);
        state.user.removeFile(m_config.runnerPidName, nullptr);
    }
    return result;
}

void Helper::removeUnits(const Locked &state, const std::vector<std::string> &keep) const
{
    for (const std::string &entry : state.user.entries()) {
        if (RunnerControl::isUnitName(entry) && !contains(keep, entry))
            state.user.removeFolder(entry, nullptr);
    }
}

HelperResult Helper::runCommand(const std::vector<std::string> &ops)
{
    std::string why;
    const auto request = RouteRequest::parse(ops, &why);
    if (!request)
        return refuseOperands("runCommand", why);
    return locked("runCommand", [&](Locked &state) {
        const RouteRequest::Kind kind = request->kind();
        const bool defaultDelete = (kind == RouteRequest::Kind::DeleteNetwork && request->destinationAddress() == 0)
            || kind == RouteRequest::Kind::DeleteDefault;
        if (kind == RouteRequest::Kind::DeleteNetwork && !defaultDelete)
            return m_network.changeRoute(*request);

        // The default route: moved into the caller's own running tunnel, and
        // put back by the caller who moved it, through the gateway it had.
        std::string recordWhy;
        const auto record = state.runtime.readFile(m_config.routeRecordName, 4096, &recordWhy);
        unsigned recordOwner = 0;
        std::vector<std::string> saved;
        if (record) {
            std::istringstream in(*record);
            in >> recordOwner;
            for (std::string g; in >> g;) {
                if (Operands::isGatewayAddress(g))
                    saved.push_back(g);
            }
        }
        const bool ownRecord = record && recordOwner == m_config.callerUid;
        const bool tunnelUp = !state.own.empty();

        if (kind == RouteRequest::Kind::AddDefaultToTunnel) {
            if (!tunnelUp)
                return HelperResult::refused("runCommand: no tunnel of yours is running");
            const auto address = Operands::parseIPv4(request->gateway());
            const std::string dev = address ? m_network.interfaceWithAddress(*address) : std::string();
            if (dev.empty() || !contains(ownInterfaces(state), dev))
                return HelperResult::refused("runCommand: " + request->gateway()
                                             + " is not an address of your tunnel's interface");
            return m_network.changeRoute(*request);
        }
        if (kind == RouteRequest::Kind::AddDefaultGateway) {
            if (!ownRecord || !contains(saved, request->gateway()))
                return HelperResult::refused("runCommand: " + request->gateway()
                                             + " is not a default gateway your tunnel replaced");
            const HelperResult added = m_network.changeRoute(*request);
            if (added.isOk())
                state.runtime.removeFile(m_config.routeRecordName, nullptr);
            return added;
        }
        // delete -net 0.0.0.0 / delete 0.0.0.0
        if (tunnelUp) {
            // Moving: the gateways go into the record first (kept from an
            // earlier move of this or of a user whose tunnel has ended).
            for (const std::string &g : m_network.defaultGateways()) {
                if (!contains(saved, g))
                    saved.push_back(g);
            }
            std::string text = std::to_string(m_config.callerUid) + "\n";
            for (const std::string &g : saved)
                text += g + "\n";
            if (!state.runtime.writeAtomic(m_config.routeRecordName, text, 0600, &why))
                return HelperResult::failed(why);
            return m_network.changeRoute(*request);
        }
        if (!ownRecord)
            return HelperResult::refused("runCommand: no default route of yours to change");
        return m_network.changeRoute(*request);
    });
}

HelperResult Helper::ovStop(const std::vector<std::string> &ops)
{
    if (ops.size() != 2 || ops[1] != "down" || !(ops[0].empty() || Operands::isInterfaceName(ops[0])))
        return refuseOperands("ovStop", "expects <interface> down");
    return locked("ovStop", [&](Locked &state) {
        HelperResult result = HelperResult::ok();
        if (!ops[0].empty()) {
            if (contains(ownInterfaces(state), ops[0])) {
                result.keepFirstFailure(m_network.takeLinkDown(ops[0]));
            } else if (m_network.hasLink(ops[0])) {
                // Somebody else's interface (or none of a tunnel): left as it is.
                result.keepFirstFailure(
                    HelperResult::failed("not the interface of your tunnel: " + ops[0] + " (left as it is)"));
            }
        }
        result.keepFirstFailure(endOwnRunners(state));
        std::string why;
        if (!state.user.removeFile(m_config.unitLinkName, &why))
            result.keepFirstFailure(HelperResult::failed(why));
        removeUnits(state, {});
        return result;
    });
}

HelperResult Helper::runTunnelRunner(const std::vector<std::string> &args, std::chrono::milliseconds bound)
{
    const CommandResult r = ProcessRunner::runBounded(m_config.tunnelRunner, args, bound);
    if (!r.started)
        return HelperResult::failed(r.startError);
    if (r.timedOut)
        return HelperResult::failed("the tunnel runner did not answer within "
                                    + std::to_string(std::chrono::ceil<std::chrono::seconds>(bound).count())
                                    + " s");
    if (r.exitCode != 0)
        return HelperResult::failed("tunnel runner: " + r.failureText());
    return HelperResult::ok();
}

HelperResult Helper::stopOwnTunnel(Locked &state)
{
    if (!state.ownTunnel)
        return HelperResult::ok();
    const std::string folder = m_config.runtimeFile(HelperConfig::userFolderName(m_config.callerUid));
    HelperResult result =
        runTunnelRunner({"stop", state.ownTunnel->interfaceName, "-d", folder}, m_config.tunnelStopLimit);
    state.ownTunnel = RunnerControl::liveTunnelRunner(state.user, m_config.tunnelRecordName, m_config.callerUid);
    if (state.ownTunnel)
        result.keepFirstFailure(HelperResult::failed("the tunnel runner on " + state.ownTunnel->interfaceName
                                                     + " is still running"));
    return result;
}

HelperResult Helper::start(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("start", "takes no operands (its configuration comes on standard input)");
    const InputFrames::Read input = InputFrames::read(m_inputFd, {kMaxTunnelConfigBytes}, m_config.inputTimeout);
    if (!input.ok && !input.noInput)
        return refuseOperands("start", input.error);
    std::string why;
    if (!RunnerControl::isTrustedExecutable(m_config.tunnelRunner, &why))
        return HelperResult::failed("tunnel runner " + why);
    return locked("start", [&](Locked &state) {
        // A tunnel left from an earlier start holds its interface and its
        // record: end it first.
        HelperResult ended = stopOwnTunnel(state);
        if (!ended.isOk())
            return ended;
        std::string writeWhy;
        if (input.ok && !state.user.writeAtomic(m_config.tunnelConfigName, input.frames[0], 0600, &writeWhy))
            return HelperResult::failed(writeWhy);
        return runTunnelRunner({"start", "-d", m_config.userFile(m_config.callerUid, m_config.tunnelConfigName)},
                               m_config.tunnelStartLimit);
    });
}

HelperResult Helper::stop(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("stop", "takes no operands");
    std::string why;
    if (!RunnerControl::isTrustedExecutable(m_config.tunnelRunner, &why))
        return HelperResult::failed("tunnel runner " + why);
    return locked("stop", [&](Locked &state) {
        // The runner acts only on the record in the folder it is given: the
        // caller's own. Most of the ten interfaces are not the recorded one;
        // the runner answers those with success and does nothing.
        const std::string folder = m_config.runtimeFile(HelperConfig::userFolderName(m_config.callerUid));
        // Whether the caller's tunnel is gone afterwards is what counts, not
        // the runs' statuses.
        for (int n = 1; n <= 10; ++n) {
            const CommandResult r = ProcessRunner::runBounded(
                m_config.tunnelRunner, {"stop", "utun" + std::to_string(n), "-d", folder}, m_config.tunnelStopLimit);
            if (!r.started)
                return HelperResult::failed(r.startError);
        }
        // A tunnel on an interface outside utun1-utun10, or one a run missed.
        state.ownTunnel = RunnerControl::liveTunnelRunner(state.user, m_config.tunnelRecordName, m_config.callerUid);
        return stopOwnTunnel(state);
    });
}

HelperResult Helper::clearRoute(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("clearRoute", "takes no operands");
    return locked("clearRoute", [&](Locked &) { return m_network.clearTunnelRoutes(); });
}

HelperResult Helper::ovStart(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("ovStart", "takes no operands");
    std::string why;
    if (!RunnerControl::isTrustedExecutable(m_config.ovRunner, &why))
        return HelperResult::failed("OpenVPN runner " + why);
    return locked("ovStart", [&](Locked &state) {
        // A runner left from an earlier start (the client ended without
        // stopping it) would hold the tunnel: end it first.
        const HelperResult ended = endOwnRunners(state);
        if (!ended.isOk())
            return ended;

        char target[PATH_MAX + 1];
        const ssize_t n = readlinkat(state.user.fd(), m_config.unitLinkName.c_str(), target, PATH_MAX);
        const std::string unit = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
        if (!RunnerControl::isUnitName(unit))
            return HelperResult::failed("no OpenVPN configuration (send ovConfig first)");
        std::string readWhy;
        auto unitDir = state.user.openPrivateChild(unit, false, &readWhy);
        if (!unitDir)
            return HelperResult::failed("no OpenVPN configuration (send ovConfig first)");
        struct stat st {};
        const auto config = unitDir->readFile(m_config.ovConfigName, OvpnConfigPolicy::kMaxConfigBytes, &readWhy, &st);
        if (!config)
            return HelperResult::failed("no OpenVPN configuration (send ovConfig first)");
        const std::string authPath = unitDir->filePath(m_config.ovAuthName);
        const auto verdict = OvpnConfigPolicy::checkConfig(*config, authPath, m_network.connectedNetworks());
        if (st.st_uid != geteuid() || (st.st_mode & 077) || !verdict.allowed || verdict.text != *config)
            return HelperResult::failed("the stored OpenVPN configuration is not acceptable"
                                        + (verdict.allowed ? std::string() : " (" + verdict.reason + ")"));
        struct stat auth {};
        if (!unitDir->statEntry(m_config.ovAuthName, &auth) || !S_ISREG(auth.st_mode))
            return HelperResult::failed("no OpenVPN credentials (send ovConfig first)");

        // The runner is started held on a gate, recorded, and only then let go.
        state.user.removeFile(m_config.runnerPidName, nullptr);
        const std::string pidFile = state.user.filePath(m_config.runnerPidName);
        auto child = ProcessRunner::startGated(m_config.ovRunner,
                                               {"--config", unitDir->filePath(m_config.ovConfigName), "--route-nopull",
                                                "--writepid", pidFile, "--script-security", "1"});
        if (!child.started)
            return HelperResult::failed(child.startError);
        const auto reap = [&child](int options) {
            int status = 0;
            pid_t r;
            do {
                r = waitpid(child.pid, &status, options);
            } while (r < 0 && errno == EINTR);
            if (r != child.pid)
                return -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        };
        const HelperResult recorded =
            RunnerControl::writeRecord(state.user, m_config.runnerRecordName, child.pid, unit);
        if (!recorded.isOk()) {
            ProcessRunner::cancel(child);
            reap(0);
            return recorded;
        }
        if (!ProcessRunner::release(child)) {
            kill(child.pid, SIGKILL);
            reap(0);
            state.user.removeFile(m_config.runnerRecordName, nullptr);
            return HelperResult::failed("cannot start the OpenVPN runner");
        }

        // Success only once the runner has got past its configuration (it
        // writes its pid file then); a runner that ends first refused it.
        const auto deadline = std::chrono::steady_clock::now() + m_config.runnerReadyTimeout;
        for (;;) {
            struct stat ready {};
            if (state.user.statEntry(m_config.runnerPidName, &ready))
                return HelperResult::ok();
            const int status = reap(WNOHANG);
            if (status >= 0) {
                state.user.removeFile(m_config.runnerRecordName, nullptr);
                return HelperResult::failed("the OpenVPN runner ended before it got past its configuration (exit status "
                                            + std::to_string(status) + ")");
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(child.pid, SIGKILL);
                reap(0);
                state.user.removeFile(m_config.runnerRecordName, nullptr);
                return HelperResult::failed("the OpenVPN runner did not get past its configuration in time");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

HelperResult Helper::ovConfig(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("ovConfig", "takes no operands (its texts come on standard input)");
    const InputFrames::Read input = InputFrames::read(
        m_inputFd, {OvpnConfigPolicy::kMaxConfigBytes, OvpnConfigPolicy::kMaxCredentialsBytes}, m_config.inputTimeout);
    if (!input.ok)
        return refuseOperands("ovConfig", input.error);
    const std::string unit = "unit." + randomHex();
    if (!RunnerControl::isUnitName(unit))
        return HelperResult::failed("cannot name a configuration unit");
    const std::string authPath = m_config.userFile(m_config.callerUid, unit + "/" + m_config.ovAuthName);
    const auto config = OvpnConfigPolicy::checkConfig(input.frames[0], authPath, m_network.connectedNetworks());
    if (!config.allowed)
        return refuseOperands("ovConfig", config.reason);
    const auto credentials = OvpnConfigPolicy::checkCredentials(input.frames[1]);
    if (!credentials.allowed)
        return refuseOperands("ovConfig", credentials.reason);
    return locked("ovConfig", [&](Locked &state) {
        // The unit: a new folder with both files, complete before the link
        // to it replaces the link to the previous one.
        std::string why;
        auto unitDir = state.user.openPrivateChild(unit, true, &why);
        if (!unitDir)
            return HelperResult::failed(why);
        if (!unitDir->writeAtomic(m_config.ovConfigName, config.text, 0600, &why)
            || !unitDir->writeAtomic(m_config.ovAuthName, credentials.text, 0600, &why)
            || !state.user.replaceWithSymlink(m_config.unitLinkName, unit, &why)) {
            state.user.removeFolder(unit, nullptr);
            return HelperResult::failed(why);
        }
        std::vector<std::string> keep{unit};
        for (const RunnerControl::Runner &r : state.own)
            keep.push_back(r.unit);
        removeUnits(state, keep);
        return HelperResult::ok();
    });
}

HelperResult Helper::setDNS(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("setDNS", "takes no operands");
    return locked("setDNS", [&](Locked &) { return m_network.setDns(dnsServers()); });
}

HelperResult Helper::deleteDNS(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("deleteDNS", "takes no operands");
    return locked("deleteDNS", [&](Locked &) { return m_network.restoreDns(); });
}

} // namespace zkhelper
