#include "Helper.h"

#include <optional>

#include "AddressRule.h"
#include "AddressWatch.h"
#include "HelperLock.h"
#include "InputFrames.h"
#include "Operands.h"
#include "OvpnConfigPolicy.h"
#include "ProcessRunner.h"
#include "RouteRequest.h"
#include "RunnerControl.h"
#include "SecureDir.h"
#include "TunnelDevice.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <net/if.h>
#include <sstream>
#include <poll.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace zkhelper {

namespace {

// The tunnel runner reads at most this much configuration; a frame it
// would refuse is refused here already.
constexpr std::size_t kMaxTunnelConfigBytes = 16 * 1024;
// What a refusal line may take (one pipe write, never split).
constexpr std::size_t kMaxReportBytes = 2048;
// How long a run waits for the machine to hold still for a reading of it
// (a route file added route by route takes a few seconds).
constexpr std::chrono::seconds kRunSettle{10};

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

// ovStop's interface: "" (none known) or a name of the kind the runners'
// devices get (tun0, utun3): a letter, then letters, digits, '_', '.' or
// '-'. Nothing else can name the caller's tunnel.
bool isInterfaceOperand(const std::string &name)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return name.empty()
        || (Operands::isInterfaceName(name) && letter(name.front())
            && std::all_of(name.begin(), name.end(), [&letter](char c) {
                   return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
               }));
}

// A refusal named by its command word; anything else as it is.
HelperResult named(const std::string &word, const HelperResult &result)
{
    return result.exitStatus() == ExitRefused ? HelperResult::refused(word + ": " + result.message()) : result;
}

// The caller whose folder ("u<uid>") an entry of the runtime folder is.
std::optional<unsigned> callerOfFolder(const std::string &entry)
{
    if (entry.size() < 2 || entry[0] != 'u' || entry.size() > 11 || !std::all_of(entry.begin() + 1, entry.end(), ::isdigit))
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(entry.substr(1)));
}

// Files of earlier versions of the helper: lasting records it no longer keeps.
const char *const kFormerUserFiles[] = {"routes.made", "dns.links"};
const char kFormerRouteRecord[] = "routes.saved";

template<typename T>
bool contains(const std::vector<T> &list, const T &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// One route line of a configuration: "route <network> <mask> vpn_gateway"
// (into the tunnel) or "... net_gateway" (through the gateway the machine
// had before the tunnel).
struct ConfiguredRoute
{
    Ipv4Net net;
    bool intoTunnel = false;
};

// The route lines of a configuration (as the policy let them through), in order.
std::vector<ConfiguredRoute> configuredRouteLines(const std::string &config)
{
    std::vector<ConfiguredRoute> routes;
    std::istringstream in(config);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, network, mask, gateway;
        if (!(words >> name >> network >> mask >> gateway) || name != "route")
            continue;
        const auto a = Operands::parseIPv4(network);
        const auto p = Operands::maskToPrefix(mask);
        if (!a || !p || (gateway != "vpn_gateway" && gateway != "net_gateway"))
            continue;
        Ipv4Net n{*a, *p};
        n.address &= n.mask();
        routes.push_back({n, gateway == "vpn_gateway"});
    }
    return routes;
}

// The networks of a configuration's route lines; the default route
// (0.0.0.0 0.0.0.0) only with withDefault.
std::vector<Ipv4Net> configuredRoutes(const std::string &config, bool withDefault = false)
{
    std::vector<Ipv4Net> nets;
    for (const ConfiguredRoute &r : configuredRouteLines(config)) {
        if (r.net.prefix != 0 || withDefault)
            nets.push_back(r.net);
    }
    return nets;
}

// The way out the machine has before the tunnel, as OpenVPN reads it for
// its net_gateway: the main table's default route of the lowest metric
// (its first hop when it has several). Nothing when there is none.
std::optional<NextHop> machineGateway(const std::vector<RouteLine> &lines)
{
    const RouteLine *best = nullptr;
    unsigned long long bestMetric = 0;
    for (const RouteLine &r : lines) {
        if (r.prefix != 0 || !r.type.empty() || !r.nhid.empty())
            continue;
        const unsigned long long metric = r.metric.empty() ? 0 : std::stoull(r.metric);
        if (!best || metric < bestMetric) {
            best = &r;
            bestMetric = metric;
        }
    }
    if (!best)
        return std::nullopt;
    NextHop hop;
    if (!best->nexthops.empty()) {
        hop = best->nexthops.front();
    } else {
        hop.via = best->via;
        hop.dev = best->dev;
        hop.devIndex = best->devIndex;
        hop.onlink = best->onlink;
    }
    if (hop.dev.empty() || (!hop.via.empty() && !Operands::isIPv4(hop.via)))
        return std::nullopt;
    return hop;
}

// The routes the runner's route lines stand for, each as the main table
// will list it with the helper's protocol number: a vpn_gateway line
// through the tunnel's own link, a net_gateway line through the gateway
// and link the machine had before the runner started (none without one,
// as OpenVPN adds none then). Each once.
std::vector<RouteLine> plannedRunnerRoutes(const std::vector<ConfiguredRoute> &configured,
                                           const ChangeRecord::LinkRef &tunnel, const std::optional<NextHop> &gateway)
{
    std::vector<RouteLine> planned;
    for (const ConfiguredRoute &c : configured) {
        RouteLine r;
        r.address = c.net.address;
        r.prefix = c.net.prefix;
        r.destination = c.net.prefix == 0 ? "default"
                                          : Operands::formatIPv4(c.net.address) + "/" + std::to_string(c.net.prefix);
        r.proto = kOwnRouteProtocol;
        if (c.intoTunnel) {
            r.dev = tunnel.name;
            r.devIndex = tunnel.index;
        } else if (gateway) {
            r.via = gateway->via;
            r.dev = gateway->dev;
            r.devIndex = gateway->devIndex;
            r.onlink = gateway->onlink;
        } else {
            continue;
        }
        // A route without a gateway reaches only its link.
        if (r.via.empty())
            r.scope = "link";
        if (std::find(planned.begin(), planned.end(), r) == planned.end())
            planned.push_back(r);
    }
    return planned;
}

// Whether the configuration's device is a TAP device ("dev tap", or a
// "dev-type tap" line; the last line of each kind counts, as OpenVPN reads it).
bool wantsTap(const std::string &config)
{
    std::string dev = "tun", type;
    std::istringstream in(config);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, value;
        if (!(words >> name >> value))
            continue;
        if (name == "dev")
            dev = value;
        else if (name == "dev-type")
            type = value;
    }
    return (type.empty() ? dev : type) == "tap";
}

// The address the tunnel runner's configuration gives its interface
// ("allow_ip", read as the runner reads it): nothing when the configuration
// names none or is one the runner refuses anyway; why in *refusal when it
// names one the runner would take in a form this rule cannot read.
std::optional<addressrule::IpNet> configuredTunnelAddress(const std::string &config, std::string *refusal)
{
    const nlohmann::json json = nlohmann::json::parse(config, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("allow_ip") || !json["allow_ip"].is_string())
        return std::nullopt;
    const std::string text = json["allow_ip"].get<std::string>();
    if (text.empty() || text == "0.0.0.0/0")
        return std::nullopt;
    const auto net = addressrule::IpNet::parse(text);
    if (!net || net->v6 || net->prefix < 1) {
        *refusal = "allow_ip is not an IPv4 address with a prefix length from 1 to 32";
        return std::nullopt;
    }
    return net;
}

// Why a runner's tunnel link breaks the rule, or "" (a machine that cannot
// be read is a reason): an address of the link (ownRoutes: the networks the
// runner's own configuration routes that had no route before it started;
// its own routes, whatever link they take, are not the machine's), or a route
// that leaves by the link and is neither inside the link's own networks nor
// one of routeLines (the networks of its configuration's route lines and the
// routes the helper added to it).
std::string tunnelProblem(const std::string &resolvConf, const std::string &link,
                          const std::vector<addressrule::IpNet> &ownRoutes,
                          const std::vector<addressrule::IpNet> &routeLines, bool *unreadable = nullptr,
                          std::chrono::milliseconds settle = std::chrono::seconds(1))
{
    std::string why;
    auto machine =
        addressrule::AddressRule::readMachine(addressrule::AddressRule::resolverFiles(resolvConf), &why, settle);
    if (unreadable)
        *unreadable = !machine;
    if (!machine)
        return why;
    auto &routes = machine->routes;
    routes.erase(std::remove_if(routes.begin(), routes.end(),
                                [&ownRoutes](const auto &r) {
                                    return std::find(ownRoutes.begin(), ownRoutes.end(), r.net) != ownRoutes.end();
                                }),
                 routes.end());
    const std::string problem = addressrule::AddressRule::linkProblem(link, *machine, Helper::dnsServers());
    if (!problem.empty())
        return "the server gave the tunnel " + problem;
    const std::string routed = addressrule::AddressRule::linkRouteProblem(link, *machine, routeLines);
    return routed.empty() ? routed : "the tunnel " + link + " has " + routed;
}

std::vector<addressrule::IpNet> asNets(const std::vector<Ipv4Net> &nets)
{
    std::vector<addressrule::IpNet> out;
    for (const Ipv4Net &n : nets)
        out.push_back(addressrule::IpNet::v4(n.address, n.prefix));
    return out;
}

// The routes the helper added to a runner's tunnel (the default route into
// it), as its caller's change record holds them while it belongs to that
// runner.
std::vector<addressrule::IpNet> recordedRoutes(const HelperConfig &config, unsigned uid, pid_t pid,
                                               unsigned long long startTime, const std::string &link)
{
    std::vector<addressrule::IpNet> nets;
    auto runtime = SecureDir::openExisting(config.runtimeDir, nullptr);
    auto user = runtime ? runtime->openPrivateChild(HelperConfig::userFolderName(uid), false, nullptr) : std::nullopt;
    if (!user)
        return nets;
    const ChangeRecord record = ChangeRecord::load(*user, config.changesName);
    if (record.tunnel != ChangeRecord::Tunnel{pid, startTime})
        return nets;
    for (const RouteLine &r : record.added) {
        if (r.dev == link && r.devIndex == static_cast<int>(if_nametoindex(link.c_str())))
            nets.push_back(addressrule::IpNet::v4(r.address, r.prefix));
    }
    return nets;
}

// The device the helper made for a caller's OpenVPN runner, as recorded.
std::optional<TunnelDevice> recordedDevice(const SecureDir &user, const HelperConfig &config)
{
    const auto text = user.readFile(config.runnerDeviceName, 256, nullptr);
    return text ? TunnelDevice::decode(*text) : std::nullopt;
}

// The tunnel links of a runner: the TUN devices it holds and the device the
// helper made for it (also while the runner has let go of it for a
// reconnect).
std::vector<std::string> tunnelLinks(pid_t pid, const std::optional<TunnelDevice> &device)
{
    std::vector<std::string> links = RunnerControl::tunInterfaces(pid);
    if (device && std::find(links.begin(), links.end(), device->name) == links.end()
        && TunnelDevice::currentNetns() == device->netns
        && static_cast<int>(if_nametoindex(device->name.c_str())) == device->index)
        links.push_back(device->name);
    return links;
}

// Runs work on the change record of caller uid under the helper lock, when
// the record belongs to the runner pid that started at startTime; writes it
// back after. For the watcher, which is no run of the dispatcher: every
// program it starts is bounded on its own.
template<typename Work>
void withRunnerRecord(const HelperConfig &config, unsigned uid, pid_t pid, unsigned long long startTime, Work work)
{
    auto runtime = SecureDir::openExisting(config.runtimeDir, nullptr);
    auto user = runtime ? runtime->openPrivateChild(HelperConfig::userFolderName(uid), false, nullptr) : std::nullopt;
    if (!user)
        return;
    const auto lock = HelperLock::acquire(*runtime, config.lockName, config.lockTimeout, nullptr);
    if (!lock)
        return;
    ProcessRunner::setRunDeadline(std::chrono::steady_clock::now() + config.runLimit);
    ChangeRecord record = ChangeRecord::load(*user, config.changesName);
    if (record.tunnel == ChangeRecord::Tunnel{pid, startTime}) {
        work(record);
        record.save(*user, config.changesName);
    }
    ProcessRunner::setRunDeadline(std::nullopt);
}

// Starts the watcher that holds the tunnel of a runner of caller uid (an
// OpenVPN runner or the tunnel runner; pid, started at startTime) to the
// address rule for its whole life: after each address, route or link
// change of the machine and each change of its resolver files it checks
// every tunnel link of the runner (ownRoutes: the networks the runner's own
// route lines added, which are the tunnel's; routeLines: the networks its
// route lines may route through it) and ends the runner when one breaks the
// rule, its links taken down and bare first. After a reconnect took the
// routes through the tunnel's link, the runner's route lines go back. Once
// the runner has ended, its change record is undone at once (under the
// lock) and the device the helper made for it goes.
bool watchTunnel(const HelperConfig &config, SystemNetwork &network, unsigned uid, pid_t pid,
                 unsigned long long startTime, const std::vector<addressrule::IpNet> &ownRoutes,
                 const std::vector<addressrule::IpNet> &routeLines, const std::optional<TunnelDevice> &device,
                 std::string *why)
{
    AddressWatch::Watch watch;
    watch.check = [config, uid, pid, startTime, ownRoutes, routeLines, device] {
        for (const std::string &l : tunnelLinks(pid, device)) {
            std::vector<addressrule::IpNet> allowed = routeLines;
            for (const auto &n : recordedRoutes(config, uid, pid, startTime, l))
                allowed.push_back(n);
            bool unreadable = false;
            std::string p = tunnelProblem(config.resolvConf, l, ownRoutes, allowed, &unreadable);
            if (unreadable)
                return AddressWatch::Verdict::unreadable(p);
            if (!p.empty())
                return AddressWatch::Verdict::breaks(p);
        }
        return AddressWatch::Verdict::holds();
    };
    watch.takeDown = [pid, device] {
        for (const std::string &l : tunnelLinks(pid, device))
            TunnelDevice::takeDown(l, nullptr);
    };
    SystemNetwork *net = &network;
    watch.restore = [config, net, uid, pid, startTime] {
        bool done = true;
        withRunnerRecord(config, uid, pid, startTime, [&](ChangeRecord &record) {
            std::vector<std::string> addressed;
            for (const InterfaceAddress &a : net->interfaceAddresses())
                addressed.push_back(a.link);
            done = record.restoreRunnerRoutes(*net, addressed);
        });
        return done;
    };
    watch.ended = [config, net, uid, pid, startTime, device] {
        withRunnerRecord(config, uid, pid, startTime, [&](ChangeRecord &record) { record.end(*net); });
        // The runner's descriptors are closed by now; a device still held
        // a moment longer is tried again.
        for (int i = 0; device && i < 200 && !device->remove(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    watch.files = addressrule::AddressRule::resolverFiles(config.resolvConf);
    watch.grace = config.runnerTermGrace;
    return AddressWatch::start(pid, startTime, watch, why);
}

// What the tunnel runner leaves in the caller's folder: its configuration
// (private key, registration token), its log, its registration record and
// its own record. Removed when its tunnel is stopped or its start failed.
HelperResult removeTunnelFiles(const SecureDir &user, const HelperConfig &config)
{
    HelperResult result = HelperResult::ok();
    for (const std::string &name :
         {config.tunnelConfigName, config.tunnelLogName, config.peerRecordName, config.tunnelRecordName}) {
        std::string why;
        if (!user.removeFile(name, &why))
            result.keepFirstFailure(HelperResult::failed(why));
    }
    return result;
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
    std::vector<RunnerControl::TunnelRunner> tunnels;   // live tunnel runners of every caller
    std::optional<HelperLock> lock; // held while state is read and changed
    std::vector<unsigned> starting; // callers whose run is starting the tunnel runner (their tunnel meanwhile)

    bool ownTunnelUp() const { return !own.empty() || ownTunnel.has_value(); }
    // The caller's live tunnel as its change record knows it.
    std::optional<ChangeRecord::Tunnel> ownIdentity() const
    {
        if (!own.empty())
            return ChangeRecord::Tunnel{own.front().pid, own.front().start};
        if (ownTunnel)
            return ChangeRecord::Tunnel{ownTunnel->pid, ownTunnel->start};
        return std::nullopt;
    }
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
    return addressrule::AddressRule::helperDnsServers();
}

HelperResult Helper::precheck(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return HelperResult::refused("usage: ZKHelper <command> [operands...]");
    const std::string &word = arguments.front();
    const std::vector<std::string> ops(arguments.begin() + 1, arguments.end());
    if (!contains(commandWords(), word))
        return HelperResult::refused("unknown command");
    if (word == "runCommand") {
        std::string why;
        if (!RouteRequest::parse(ops, &why))
            return refuseOperands(word, why);
        return HelperResult::ok();
    }
    if (word == "ovStop") {
        if (ops.size() != 2 || ops[1] != "down" || !isInterfaceOperand(ops[0]))
            return refuseOperands("ovStop", "expects <interface> down");
        return HelperResult::ok();
    }
    if (!ops.empty())
        return refuseOperands(word, "takes no operands");
    return HelperResult::ok();
}

HelperResult Helper::run(const std::vector<std::string> &arguments)
{
    // One deadline for every program this run starts.
    struct RunDeadline
    {
        explicit RunDeadline(std::chrono::milliseconds limit)
        {
            ProcessRunner::setRunDeadline(std::chrono::steady_clock::now() + limit);
        }
        ~RunDeadline() { ProcessRunner::setRunDeadline(std::nullopt); }
    } deadline(m_config.runLimit);
    if (!m_callerCheck || !m_callerCheck())
        return HelperResult::callerRefused("not started by the installed client");
    if (arguments.empty())
        return HelperResult::refused("usage: ZKHelper <command> [operands...]");
    const std::vector<std::string> operands(arguments.begin() + 1, arguments.end());
    for (const Command &c : commandTable()) {
        if (arguments.front() != c.word)
            continue;
        // A fault of one run (what it read, memory) ends that run with a
        // failure, its locks let go; never an abort.
        try {
            return (this->*c.handler)(operands);
        } catch (const std::exception &e) {
            return HelperResult::failed(std::string("internal error: ") + e.what());
        }
    }
    return HelperResult::refused("unknown command");
}

int Helper::runAndReport(const std::vector<std::string> &arguments, int errorFd)
{
    m_notices.clear();
    const HelperResult result = run(arguments);
    for (const std::string &notice : m_notices)
        reportLine(notice, errorFd);
    return report(result, errorFd);
}

int Helper::report(const HelperResult &result, int errorFd)
{
    if (!result.isOk())
        reportLine(result.message(), errorFd);
    return result.exitStatus();
}

void Helper::reportLine(const std::string &message, int errorFd)
{
    std::string line = "ZKHelper: ";
    for (char c : message) {
        if (line.size() >= kMaxReportBytes - 1)
            break;
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    }
    line += '\n';
    // Never blocked by a reader that does not read: the line goes out in one
    // write once the pipe has room for it (a pipe that polls writable takes
    // a write this small whole), or not at all.
    pollfd out{errorFd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&out, 1, 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready == 1 && (out.revents & POLLOUT) && !(out.revents & (POLLERR | POLLNVAL))) {
        ssize_t put;
        do {
            put = write(errorFd, line.data(), line.size());
        } while (put < 0 && errno == EINTR);
    }
}

HelperResult Helper::locked(const std::string &word, const std::function<HelperResult(Locked &)> &work, Turn turn)
{
    std::string why;
    auto runtime = SecureDir::openPrivate(m_config.runtimeDir, &why);
    if (!runtime)
        return HelperResult::failed(why);
    auto user = runtime->openPrivateChild(HelperConfig::userFolderName(m_config.callerUid), true, &why);
    if (!user)
        return HelperResult::failed(why);
    // One run of a caller waits for the lock at a time.
    std::optional<HelperLock> queued = HelperLock::acquire(*user, m_config.queueName, std::chrono::milliseconds(0), &why);
    if (!queued)
        return HelperResult::refused(word + ": another run of yours is waiting");
    auto lock = HelperLock::acquire(*runtime, m_config.lockName, m_config.lockTimeout, &why);
    if (!lock)
        return HelperResult::failed(why);
    queued.reset();
    // The run's deadline starts with its turn.
    ProcessRunner::setRunDeadline(std::chrono::steady_clock::now() + m_config.runLimit);
    // Under the lock no other run writes here: what is temporary is left over.
    runtime->sweepTemporaries();
    user->sweepTemporaries();
    for (const char *name : kFormerUserFiles)
        user->removeFile(name, nullptr);
    runtime->removeFile(kFormerRouteRecord, nullptr);

    Locked state{std::move(*runtime), std::move(*user), {}, {}, {}, {}, {}, {}};
    state.lock.emplace(std::move(*lock));
    loadRunners(state);
    const auto deadline = ProcessRunner::runDeadline();
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
        return HelperResult::refused(word + ": the run is past its deadline (nothing was changed)");
    // What the tunnels that have ended changed is undone first.
    settleRecords(state);
    if (turn == Turn::AfterOwnStart) {
        // Bounded by the start's own wait for the tunnel.
        const auto until = std::chrono::steady_clock::now() + m_config.runnerReadyTimeout + std::chrono::seconds(5);
        while (contains(state.starting, m_config.callerUid) && std::chrono::steady_clock::now() < until) {
            state.lock.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!relock(state, &why))
                return HelperResult::failed(why);
        }
    }
    std::optional<unsigned> other;
    for (const RunnerControl::Runner &r : state.runners) {
        if (r.uid != m_config.callerUid)
            other = r.uid;
    }
    for (const RunnerControl::TunnelRunner &t : state.tunnels) {
        if (t.uid != m_config.callerUid)
            other = t.uid;
    }
    for (unsigned uid : state.starting) {
        if (uid != m_config.callerUid)
            other = uid;
    }
    // Ending or undoing one's own is never refused.
    if (other && turn != Turn::EndsOwn)
        return HelperResult::refused(word + ": the tunnel is in use by another user (uid " + std::to_string(*other) + ")");
    return work(state);
}

bool Helper::relock(Locked &state, std::string *why)
{
    auto lock = HelperLock::acquire(state.runtime, m_config.lockName, m_config.lockTimeout, why);
    if (!lock)
        return false;
    state.lock.emplace(std::move(*lock));
    ProcessRunner::setRunDeadline(std::chrono::steady_clock::now() + m_config.runLimit);
    loadRunners(state);
    return true;
}

namespace {

// The mark of this run: its pid and start time.
std::optional<std::string> ownMark()
{
    const auto self = RunnerControl::liveStartTime(getpid());
    if (!self)
        return std::nullopt;
    return std::to_string(getpid()) + " " + std::to_string(*self) + "\n";
}

} // namespace

bool Helper::markStarting(Locked &state, std::string *why)
{
    const auto mark = ownMark();
    if (!mark) {
        *why = "cannot read the helper's own start time";
        return false;
    }
    return state.user.writeAtomic(m_config.startingName, *mark, 0600, why);
}

void Helper::clearStarting(Locked &state)
{
    // Only this run's own mark.
    const auto mark = ownMark();
    if (mark && state.user.readFile(m_config.startingName, 64, nullptr) == *mark)
        state.user.removeFile(m_config.startingName, nullptr);
    state.starting.erase(std::remove(state.starting.begin(), state.starting.end(), m_config.callerUid),
                         state.starting.end());
}

HelperResult Helper::withoutLock(Locked &state, const std::function<HelperResult()> &wait)
{
    // Meanwhile this run stands for the caller's tunnel: a mark of the run
    // (pid and start time) other runs read as such. A mark another run of
    // the caller's holds is left to that run.
    const bool marks = !contains(state.starting, m_config.callerUid);
    std::string why;
    if (marks && !markStarting(state, &why))
        return HelperResult::failed(why);
    state.lock.reset();
    HelperResult result = wait();
    const bool relocked = relock(state, &why);
    if (marks)
        clearStarting(state);
    if (!relocked)
        result.keepFirstFailure(HelperResult::failed(why));
    return result;
}

void Helper::loadRunners(Locked &state) const
{
    RunnerControl control(m_config.runtimeDir, m_config.runnerRecordName,
                          {m_config.runnerTermGrace, m_config.runnerKillGrace}, m_config.ovRunner);
    state.runners = control.liveRunners(state.runtime);
    state.tunnels = RunnerControl::liveTunnelRunners(state.runtime, m_config.tunnelRecordName, m_config.tunnelRunner);
    state.own.clear();
    state.ownTunnel.reset();
    for (const RunnerControl::Runner &r : state.runners) {
        if (r.uid == m_config.callerUid)
            state.own.push_back(r);
    }
    for (const RunnerControl::TunnelRunner &t : state.tunnels) {
        if (t.uid == m_config.callerUid)
            state.ownTunnel = t;
    }
    // A start under way: its run is alive (pid and start time as written).
    state.starting.clear();
    for (const std::string &entry : state.runtime.entries()) {
        const auto uid = callerOfFolder(entry);
        auto folder = uid ? state.runtime.openPrivateChild(entry, false, nullptr) : std::nullopt;
        const auto text = folder ? folder->readFile(m_config.startingName, 64, nullptr) : std::nullopt;
        std::istringstream in(text.value_or(std::string()));
        long long pid = 0;
        unsigned long long start = 0;
        if (in >> pid >> start && pid > 0 && RunnerControl::liveStartTime(static_cast<pid_t>(pid)) == start)
            state.starting.push_back(*uid);
    }
}

bool Helper::isLive(const Locked &state, unsigned uid, pid_t pid, unsigned long long start)
{
    return std::any_of(state.runners.begin(), state.runners.end(),
                       [&](const auto &r) { return r.uid == uid && r.pid == pid && r.start == start; })
        || std::any_of(state.tunnels.begin(), state.tunnels.end(),
                       [&](const auto &t) { return t.uid == uid && t.pid == pid && t.start == start; });
}

void Helper::settleRecords(Locked &state)
{
    for (const std::string &entry : state.runtime.entries()) {
        const auto callerUid = callerOfFolder(entry);
        if (!callerUid)
            continue;
        const unsigned uid = *callerUid;
        auto folder = state.runtime.openPrivateChild(entry, false, nullptr);
        if (!folder)
            continue;
        // The device made for an OpenVPN runner that has ended goes.
        if (std::none_of(state.runners.begin(), state.runners.end(), [uid](const auto &r) { return r.uid == uid; })) {
            const auto device = recordedDevice(*folder, m_config);
            struct stat recorded {};
            if ((!device && folder->statEntry(m_config.runnerDeviceName, &recorded)) || (device && device->remove()))
                folder->removeFile(m_config.runnerDeviceName, nullptr);
        }
        ChangeRecord record = loadRecord(*folder);
        if (!record.tunnel || isLive(state, uid, record.tunnel->pid, record.tunnel->start))
            continue;
        // A route listing that failed leaves the record for a later run.
        record.end(m_network);
        if (!record.tunnel)
            record.save(*folder, m_config.changesName);
    }
}

ChangeRecord Helper::loadRecord(const SecureDir &folder)
{
    std::string unreadable;
    ChangeRecord record = ChangeRecord::load(folder, m_config.changesName, &unreadable);
    if (!unreadable.empty())
        m_notices.push_back(unreadable);
    return record;
}

ChangeRecord Helper::tunnelRecord(const Locked &state)
{
    ChangeRecord record = loadRecord(state.user);
    if (const auto tunnel = state.ownIdentity()) {
        // A record of an earlier tunnel that could not be ended yet is ended first.
        if (record.tunnel && *record.tunnel != *tunnel)
            record.end(m_network);
        record.begin(*tunnel, ownLinks(state));
    }
    return record;
}

std::vector<ChangeRecord::LinkRef> Helper::ownLinks(const Locked &state)
{
    std::vector<ChangeRecord::LinkRef> links;
    for (const std::string &name : ownInterfaces(state)) {
        const int index = m_network.linkIndex(name);
        if (index > 0)
            links.push_back({name, index});
    }
    return links;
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
        for (const RunnerControl::Runner &r : state.own) {
            state.runners.erase(std::remove_if(state.runners.begin(), state.runners.end(),
                                               [&r](const auto &x) { return x.pid == r.pid; }),
                                state.runners.end());
        }
        state.own.clear();
        std::string why;
        if (!state.user.removeFile(m_config.runnerRecordName, &why))
            result = HelperResult::failed(why);
        state.user.removeFile(m_config.runnerPidName, nullptr);
        removeOwnDevice(state);
    }
    return result;
}

void Helper::removeOwnDevice(const Locked &state)
{
    const auto device = recordedDevice(state.user, m_config);
    // A record that is no record names nothing to remove.
    if (!device || device->remove())
        state.user.removeFile(m_config.runnerDeviceName, nullptr);
}

HelperResult Helper::changeResolvers(Locked &state, const std::function<HelperResult()> &change)
{
    // The tunnels as they are before the change (their links and
    // addresses): a watcher that sees the change first takes them away.
    struct Tunnel
    {
        RunnerControl::Runner runner;
        std::vector<std::string> links;
    };
    std::vector<Tunnel> tunnels;
    const auto add = [&](pid_t pid, unsigned long long start, unsigned uid, const std::optional<TunnelDevice> &device) {
        Tunnel t;
        t.runner.pid = pid;
        t.runner.start = start;
        t.runner.uid = uid;
        t.links = tunnelLinks(pid, device);
        tunnels.push_back(std::move(t));
    };
    for (const RunnerControl::Runner &r : state.runners) {
        auto folder = state.runtime.openPrivateChild(HelperConfig::userFolderName(r.uid), false, nullptr);
        add(r.pid, r.start, r.uid, folder ? recordedDevice(*folder, m_config) : std::nullopt);
    }
    for (const RunnerControl::TunnelRunner &t : state.tunnels)
        add(t.pid, t.start, t.uid, std::nullopt);
    std::string why;
    const auto files = addressrule::AddressRule::resolverFiles(m_config.resolvConf);
    auto machine = addressrule::AddressRule::readMachine(files, &why);
    const HelperResult result = change();
    const auto after = addressrule::AddressRule::readMachine(files, &why);
    if (!machine || !after)
        return result; // the watchers read the machine themselves
    // Routes and gateways are the watchers' to follow; a resolver change
    // changes what the tunnels' addresses may hold.
    machine->routes.clear();
    machine->gateways.clear();
    machine->resolvers = after->resolvers;
    std::vector<RunnerControl::Runner> breaking;
    for (const Tunnel &t : tunnels) {
        const bool holds = std::any_of(t.links.begin(), t.links.end(), [&](const std::string &link) {
            return !addressrule::AddressRule::linkProblem(link, *machine, dnsServers()).empty();
        });
        if (!holds)
            continue;
        for (const std::string &l : t.links)
            TunnelDevice::takeDown(l, nullptr);
        breaking.push_back(t.runner);
    }
    if (breaking.empty())
        return result;
    RunnerControl control(m_config.runtimeDir, m_config.runnerRecordName,
                          {m_config.runnerTermGrace, m_config.runnerKillGrace});
    control.end(breaking);
    // What those tunnels changed is undone, and what was made for them goes.
    loadRunners(state);
    settleRecords(state);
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
        const bool tunnelUp = state.ownTunnelUp();
        ChangeRecord record = tunnelRecord(state);
        const auto kept = [&](HelperResult result) {
            result.keepFirstFailure(record.save(state.user, m_config.changesName));
            return named("runCommand", result);
        };
        const bool defaultDelete = (kind == RouteRequest::Kind::DeleteNetwork && request->destinationAddress() == 0)
            || kind == RouteRequest::Kind::DeleteDefault;

        if (kind == RouteRequest::Kind::DeleteNetwork && !defaultDelete) {
            // Only a route through the caller's live tunnel.
            if (!tunnelUp)
                return HelperResult::refused("runCommand: no tunnel of yours is running");
            const Ipv4Net net{request->destinationAddress(), Operands::impliedPrefix(request->destinationAddress())};
            return kept(record.deleteTunnelRoutes(m_network, net));
        }
        if (defaultDelete) {
            if (tunnelUp) {
                return kept(record.moveDefaultRoutes(
                    m_network, [&] { return record.save(state.user, m_config.changesName); }));
            }
            // The caller's tunnel has ended and what it replaced is back:
            // nothing of the caller's is left to delete.
            if (record.returned.empty())
                return HelperResult::refused("runCommand: no default route of yours to change");
            return HelperResult::ok();
        }
        if (kind == RouteRequest::Kind::AddDefaultToTunnel) {
            if (!tunnelUp)
                return HelperResult::refused("runCommand: no tunnel of yours is running");
            const auto address = Operands::parseIPv4(request->gateway());
            const std::string dev = address ? m_network.interfaceWithAddress(*address) : std::string();
            const ChangeRecord::LinkRef link{dev, dev.empty() ? 0 : m_network.linkIndex(dev)};
            if (dev.empty() || !record.holds(link))
                return HelperResult::refused("runCommand: " + request->gateway()
                                             + " is not an address of your tunnel's interface");
            return kept(record.addDefaultInto(m_network, link,
                                              [&] { return record.save(state.user, m_config.changesName); }));
        }
        // add default <gateway>: the default routes the caller's tunnel
        // replaced come back as they were.
        if (record.removedVia(request->gateway()))
            return kept(record.putBack(m_network));
        if (contains(record.returned, request->gateway())) {
            record.returned.clear();
            return kept(HelperResult::ok());
        }
        return HelperResult::refused("runCommand: " + request->gateway()
                                     + " is not a default gateway your tunnel replaced");
    }, Turn::AfterOwnStart);
}

HelperResult Helper::ovStop(const std::vector<std::string> &ops)
{
    if (ops.size() != 2 || ops[1] != "down" || !isInterfaceOperand(ops[0]))
        return refuseOperands("ovStop", "expects <interface> down");
    return locked(
        "ovStop",
        [&](Locked &state) {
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
            settleRecords(state);
            std::string why;
            if (!state.user.removeFile(m_config.unitLinkName, &why))
                result.keepFirstFailure(HelperResult::failed(why));
            removeUnits(state, {});
            return result;
        },
        Turn::EndsOwn);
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
    const std::string interfaceName = state.ownTunnel->interfaceName;
    // The runner's end is waited for without the lock; taking it again reads
    // the runners anew.
    HelperResult result = withoutLock(state, [&] {
        return runTunnelRunner({"stop", interfaceName, "-d", folder}, m_config.tunnelStopLimit);
    });
    if (state.ownTunnel) {
        result.keepFirstFailure(HelperResult::failed("the tunnel runner on " + state.ownTunnel->interfaceName
                                                     + " is still running"));
    }
    return result;
}

HelperResult Helper::start(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("start", "takes no operands (its configuration comes on standard input)");
    const InputFrames::Read input = InputFrames::read(m_inputFd, {kMaxTunnelConfigBytes}, m_config.inputTimeout);
    if (!input.ok && !input.noInput)
        return refuseOperands("start", input.error);
    if (input.ok && input.frames[0].empty())
        return refuseOperands("start", "an empty configuration");
    std::string why;
    const auto address = input.ok ? configuredTunnelAddress(input.frames[0], &why) : std::nullopt;
    if (!why.empty())
        return refuseOperands("start", why);
    if (!RunnerControl::isTrustedExecutable(m_config.tunnelRunner, &why))
        return HelperResult::failed("tunnel runner " + why);
    return locked("start", [&](Locked &state) {
        if (contains(state.starting, m_config.callerUid))
            return HelperResult::refused("start: another start or stop of yours is under way");
        // A tunnel left from an earlier start holds its interface and its
        // record: end it first.
        HelperResult ended = stopOwnTunnel(state);
        if (!ended.isOk())
            return ended;
        // The address the runner is to give its interface keeps to the rule
        // of every tunnel's address (the runner checks it again).
        if (address) {
            std::string readWhy;
            const auto machine = addressrule::AddressRule::readMachine(
                addressrule::AddressRule::resolverFiles(m_config.resolvConf), &readWhy, kRunSettle);
            if (!machine)
                return HelperResult::failed(readWhy);
            const std::string problem = addressrule::AddressRule::problem(*address, false, *machine, {}, dnsServers());
            if (!problem.empty())
                return HelperResult::refused("start: allow_ip names " + problem);
        }
        std::string writeWhy;
        if (input.ok && !state.user.writeAtomic(m_config.tunnelConfigName, input.frames[0], 0600, &writeWhy))
            return HelperResult::failed(writeWhy);
        // The runner's start (registration, the relay's first dial) is
        // waited for without the lock.
        HelperResult started = withoutLock(state, [&] {
            return runTunnelRunner({"start", "-d", m_config.userFile(m_config.callerUid, m_config.tunnelConfigName)},
                                   m_config.tunnelStartLimit);
        });
        state.ownTunnel = RunnerControl::liveTunnelRunner(state.user, m_config.tunnelRecordName, m_config.callerUid,
                                                          m_config.tunnelRunner);
        if (started.isOk() && state.ownTunnel) {
            // The rule holds for the tunnel's whole life: the watcher ends
            // the runner when a change of the machine breaks it. A tunnel
            // that cannot be watched does not run on.
            std::string watchWhy;
            if (!watchTunnel(m_config, m_network, m_config.callerUid, state.ownTunnel->pid, state.ownTunnel->start,
                             {}, {}, std::nullopt, &watchWhy)) {
                started = HelperResult::failed(watchWhy);
                started.keepFirstFailure(stopOwnTunnel(state));
            }
        }
        if (!started.isOk() && !state.ownTunnel) {
            // Nothing of a failed start runs on (the runner's whole process
            // group ended with it): what stop removes goes now.
            started.keepFirstFailure(removeTunnelFiles(state.user, m_config));
        }
        return started;
    });
}

HelperResult Helper::stop(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("stop", "takes no operands");
    std::string why;
    if (!RunnerControl::isTrustedExecutable(m_config.tunnelRunner, &why))
        return HelperResult::failed("tunnel runner " + why);
    return locked(
        "stop",
        [&](Locked &state) {
            // The runner acts only on the record in the folder it is given: the
            // caller's own. Most of the ten interfaces are not the recorded one;
            // the runner answers those with success and does nothing. The
            // runner's end is waited for without the lock.
            const std::string folder = m_config.runtimeFile(HelperConfig::userFolderName(m_config.callerUid));
            // Whether the caller's tunnel is gone afterwards is what counts, not
            // the runs' statuses.
            const HelperResult ran = withoutLock(state, [&] {
                for (int n = 1; n <= 10; ++n) {
                    const CommandResult r = ProcessRunner::runBounded(
                        m_config.tunnelRunner, {"stop", "utun" + std::to_string(n), "-d", folder}, m_config.tunnelStopLimit);
                    if (!r.started)
                        return HelperResult::failed(r.startError);
                }
                return HelperResult::ok();
            });
            if (!state.lock)
                return ran;
            // A tunnel on an interface outside utun1-utun10, or one a run missed.
            HelperResult result = stopOwnTunnel(state);
            result.keepFirstFailure(ran);
            if (!state.lock)
                return result;
            if (!state.ownTunnel) {
                // Its configuration (private key, registration token), its log
                // and its registration record go with it.
                state.tunnels.erase(std::remove_if(state.tunnels.begin(), state.tunnels.end(),
                                                   [this](const auto &t) { return t.uid == m_config.callerUid; }),
                                    state.tunnels.end());
                result.keepFirstFailure(removeTunnelFiles(state.user, m_config));
                settleRecords(state);
            }
            return result;
        },
        Turn::EndsOwn);
}

HelperResult Helper::clearRoute(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("clearRoute", "takes no operands");
    return locked("clearRoute", [&](Locked &state) {
        // Only default routes through the caller's own tunnel.
        if (!state.ownTunnelUp())
            return HelperResult::refused("clearRoute: no tunnel of yours is running");
        return m_network.clearTunnelRoutesOn(ownInterfaces(state));
    }, Turn::AfterOwnStart);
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

        // The networks the runner's own route lines will add: those that have
        // no route now.
        std::vector<addressrule::IpNet> ownRoutes;
        {
            const auto before = addressrule::AddressRule::readMachine(
                addressrule::AddressRule::resolverFiles(m_config.resolvConf), &readWhy, kRunSettle);
            if (!before)
                return HelperResult::failed(readWhy);
            for (const Ipv4Net &net : configuredRoutes(*config)) {
                const auto n = addressrule::IpNet::v4(net.address, net.prefix);
                if (std::none_of(before->routes.begin(), before->routes.end(), [&n](const auto &r) { return r.net == n; }))
                    ownRoutes.push_back(n);
            }
        }

        // The way out the machine has before the runner: its net_gateway
        // lines go there, as OpenVPN would have put them.
        const auto routesBefore = m_network.routeLines();
        if (!routesBefore)
            return HelperResult::failed("cannot list the routes");
        const std::optional<NextHop> gateway = machineGateway(*routesBefore);

        // The runner's device is made here, before the runner starts, so
        // that it takes no router advertisement from the start: recorded
        // before it is kept, it goes with the runner.
        std::string deviceWhy;
        TunnelDevice::Held held = TunnelDevice::make(wantsTap(*config), &deviceWhy);
        if (!held.made)
            return HelperResult::failed(deviceWhy);
        const TunnelDevice device = held.device;
        if (!state.user.writeAtomic(m_config.runnerDeviceName, device.encode(), 0600, &deviceWhy)) {
            TunnelDevice::drop(held);
            return HelperResult::failed(deviceWhy);
        }
        if (!TunnelDevice::keep(held, &deviceWhy)) {
            state.user.removeFile(m_config.runnerDeviceName, nullptr);
            return HelperResult::failed(deviceWhy);
        }

        // The runner is started held on a gate, recorded, and only then let
        // go. It adds no route itself (--route-noexec): the helper adds its
        // route lines, each recorded before it goes in, so the record holds
        // exactly the lines that are the runner's.
        state.user.removeFile(m_config.runnerPidName, nullptr);
        const std::string pidFile = state.user.filePath(m_config.runnerPidName);
        auto child = ProcessRunner::startGated(
            m_config.ovRunner, {"--config", unitDir->filePath(m_config.ovConfigName), "--route-nopull", "--route-noexec",
                                "--writepid", pidFile, "--script-security", "1", "--dev", device.name, "--dev-type",
                                device.tap ? "tap" : "tun", "--disable-dco"});
        if (!child.started) {
            removeOwnDevice(state);
            return HelperResult::failed(child.startError);
        }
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
            removeOwnDevice(state);
            return recorded;
        }
        if (!ProcessRunner::release(child)) {
            kill(child.pid, SIGKILL);
            reap(0);
            state.user.removeFile(m_config.runnerRecordName, nullptr);
            removeOwnDevice(state);
            return HelperResult::failed("cannot start the OpenVPN runner");
        }
        const auto startTime = RunnerControl::liveStartTime(child.pid);
        const auto endRunner = [&](const std::string &why) {
            RunnerControl control(m_config.runtimeDir, m_config.runnerRecordName,
                                  {m_config.runnerTermGrace, m_config.runnerKillGrace});
            RunnerControl::Runner r;
            r.pid = child.pid;
            r.start = startTime.value_or(0);
            r.uid = m_config.callerUid;
            r.unit = unit;
            control.end({r});
            kill(child.pid, SIGKILL);
            reap(0);
            state.user.removeFile(m_config.runnerRecordName, nullptr);
            state.user.removeFile(m_config.runnerPidName, nullptr);
            // Its device goes, and what its record holds (the route lines
            // added for it) is undone now.
            if (state.lock) {
                removeOwnDevice(state);
                loadRunners(state);
                settleRecords(state);
            }
            return HelperResult::failed(why);
        };

        // Success only once the tunnel is open: the runner got past its
        // configuration (it writes its pid file then) and holds its TUN
        // device with the address the server gave it. That address must be
        // one the tunnel may have; a runner that ends first failed. The
        // lock is let go meanwhile: other runs need not wait for a server;
        // the caller's own route and DNS commands wait for this one (the
        // start mark), so that they find the runner's route lines in place.
        std::string markWhy;
        if (!markStarting(state, &markWhy))
            return endRunner(markWhy);
        struct Unmark
        {
            Helper *helper;
            Locked &state;
            ~Unmark() { helper->clearStarting(state); }
        } unmark{this, state};
        state.lock.reset();
        enum class Outcome { Opened, Ended, Late } outcome = Outcome::Late;
        std::string opened;
        int exitStatus = -1;
        const auto deadline = std::chrono::steady_clock::now() + m_config.runnerReadyTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat ready {};
            if (state.user.statEntry(m_config.runnerPidName, &ready)) {
                const std::vector<InterfaceAddress> addresses = m_network.interfaceAddresses();
                for (const std::string &link : RunnerControl::tunInterfaces(child.pid)) {
                    if (std::any_of(addresses.begin(), addresses.end(),
                                    [&link](const InterfaceAddress &a) { return a.link == link; })) {
                        opened = link;
                        break;
                    }
                }
                if (!opened.empty()) {
                    outcome = Outcome::Opened;
                    break;
                }
            }
            exitStatus = reap(WNOHANG);
            if (exitStatus >= 0) {
                outcome = Outcome::Ended;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string lockWhy;
        if (!relock(state, &lockWhy))
            return endRunner(lockWhy);
        const auto runnerRecord = RunnerControl::readRecord(state.user, m_config.runnerRecordName, m_config.callerUid);
        const bool stillOurs = runnerRecord && runnerRecord->pid == child.pid;
        if (outcome == Outcome::Ended || !stillOurs) {
            // Ended by itself, or by a stop of the caller's meanwhile.
            if (exitStatus < 0)
                exitStatus = reap(0);
            if (stillOurs) {
                state.user.removeFile(m_config.runnerRecordName, nullptr);
                removeOwnDevice(state);
            }
            return HelperResult::failed("the OpenVPN runner ended before the tunnel opened (exit status "
                                        + std::to_string(exitStatus) + ")");
        }
        if (outcome == Outcome::Late)
            return endRunner("the OpenVPN runner did not open the tunnel in time");
        // From here on what the helper changes for this tunnel is recorded,
        // the runner's route lines first, each before it goes in.
        ChangeRecord record = tunnelRecord(state);
        const ChangeRecord::LinkRef tunnelLink{opened, m_network.linkIndex(opened)};
        if (!record.tunnel || record.tunnel->pid != child.pid || !record.holds(tunnelLink))
            return endRunner("the OpenVPN runner ended as the tunnel opened");
        const HelperResult routed = record.addRunnerRoutes(
            m_network, plannedRunnerRoutes(configuredRouteLines(*config), tunnelLink, gateway),
            [&] { return record.save(state.user, m_config.changesName); });
        if (!routed.isOk())
            return endRunner(routed.message());
        // A tunnel that breaks the rule is taken down at once, then ended;
        // its record undoes what it changed.
        const std::vector<addressrule::IpNet> routeLines = asNets(configuredRoutes(*config, true));
        const std::string problem = tunnelProblem(m_config.resolvConf, opened, ownRoutes, routeLines, nullptr, kRunSettle);
        if (!problem.empty()) {
            TunnelDevice::takeDown(opened, nullptr);
            return endRunner(problem);
        }
        // The rule holds for the runner's whole life: a watcher ends it when
        // an address it gets later (a reconnect, an IPv6 address) or a change
        // of the machine breaks it, puts its route lines back after a
        // reconnect took them, and undoes its record once it has ended.
        std::string watchWhy = "cannot watch the tunnel's address: the OpenVPN runner is gone";
        if (!startTime
            || !watchTunnel(m_config, m_network, m_config.callerUid, child.pid, *startTime, ownRoutes, routeLines,
                            device, &watchWhy))
            return endRunner(watchWhy);
        return HelperResult::ok();
    }, Turn::AfterOwnStart);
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
    return locked("setDNS", [&](Locked &state) {
        // Only for the caller's own running tunnel, on its own links.
        if (!state.ownTunnelUp())
            return HelperResult::refused("setDNS: no tunnel of yours is running");
        ChangeRecord record = tunnelRecord(state);
        std::vector<std::string> names;
        for (const ChangeRecord::LinkRef &link : ownLinks(state)) {
            names.push_back(link.name);
            if (!contains(record.dnsLinks, link))
                record.dnsLinks.push_back(link);
        }
        // Recorded before the links change: what deleteDNS may revert.
        const HelperResult saved = record.save(state.user, m_config.changesName);
        if (!saved.isOk())
            return saved;
        // The machine's resolvers change: no tunnel may hold one after.
        return changeResolvers(state, [&] { return m_network.setDnsOn(dnsServers(), names); });
    }, Turn::AfterOwnStart);
}

HelperResult Helper::deleteDNS(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("deleteDNS", "takes no operands");
    return locked(
        "deleteDNS",
        [&](Locked &state) {
            // Only links the caller's live tunnel still holds as recorded
            // (a link of an ended tunnel took its settings with it); the
            // resolver file by its record's rule.
            ChangeRecord record = loadRecord(state.user);
            const std::vector<ChangeRecord::LinkRef> current = ownLinks(state);
            std::vector<std::string> links;
            for (const ChangeRecord::LinkRef &l : record.dnsLinks) {
                if (record.holds(l) && contains(current, l))
                    links.push_back(l.name);
            }
            std::vector<unsigned> tunnelUsers;
            for (const RunnerControl::Runner &r : state.runners)
                tunnelUsers.push_back(r.uid);
            for (const RunnerControl::TunnelRunner &t : state.tunnels)
                tunnelUsers.push_back(t.uid);
            // The resolvers put back may lie inside a tunnel that came up
            // meanwhile: no tunnel may hold one after.
            return changeResolvers(state, [&] {
                HelperResult result = m_network.restoreDnsOn(links, tunnelUsers);
                if (result.isOk()) {
                    record.dnsLinks.clear();
                    result = record.save(state.user, m_config.changesName);
                }
                return result;
            });
        },
        Turn::EndsOwn);
}

} // namespace zkhelper
