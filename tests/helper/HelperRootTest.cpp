// The real helper, as root, inside a network namespace of the test's own with
// a TUN device: every change is made by the tools for real and read back
// with ip. Suites end in "Root" (label root) and skip when not root.

#include "AddressRule.h"
#include "CallerCheck.h"
#include "ChangeRecord.h"
#include "Helper.h"
#include "HelperTestSupport.h"
#include "InputFrames.h"
#include "LinuxNetwork.h"
#include "ProcessRunner.h"
#include "RouteRules.h"
#include "RunnerControl.h"
#include "SystemLinkQuery.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include <ctime>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <arpa/inet.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <net/if.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <optional>
#include <sched.h>
#include <thread>
#include <cstring>
#include <grp.h>
#include <sstream>
#include <sys/resource.h>
#include "SecureDir.h"
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zkhelper;
using namespace helpertest;

namespace {

const char kNetnsPrefix[] = "vhelper-";

bool ip(const std::vector<std::string> &args)
{
    return ProcessRunner::runCommand("/bin/ip", args).succeeded();
}

// A network namespace with a veth pair (the "physical" network, default route
// via 192.0.2.1) and a TUN device tun0 (10.8.0.2/24 and 10.32.1.2/24). Its
// name is unique to this process; namespaces left by test processes that
// no longer run are removed first.
class TestNetns
{
public:
    TestNetns()
    {
        removeLeftovers();
        static std::atomic<int> counter{0};
        m_name = kNetnsPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
        m_ok = ip({"netns", "add", m_name});
        const std::vector<std::vector<std::string>> setup{
            {"link", "set", "lo", "up"},
            {"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"},
            {"addr", "add", "192.0.2.2/24", "dev", "veth0"},
            {"link", "set", "veth0", "up"},
            {"link", "set", "veth1", "up"},
            {"tuntap", "add", "dev", "tun0", "mode", "tun"},
            {"addr", "add", "10.8.0.2/24", "dev", "tun0"},
            {"addr", "add", "10.32.1.2/24", "dev", "tun0"},
            {"link", "set", "tun0", "up"},
            {"route", "add", "default", "via", "192.0.2.1"},
        };
        for (const auto &step : setup)
            m_ok = m_ok && in(step);
    }
    ~TestNetns()
    {
        // Deleting the namespace removes the veth pair and the TUN device with it.
        ip({"netns", "del", m_name});
    }
    TestNetns(const TestNetns &) = delete;
    TestNetns &operator=(const TestNetns &) = delete;

    bool ok() const { return m_ok; }
    const std::string &name() const { return m_name; }

    // ip -n <name> args...
    bool in(const std::vector<std::string> &args) const
    {
        std::vector<std::string> all{"-n", m_name};
        all.insert(all.end(), args.begin(), args.end());
        return ip(all);
    }
    std::string output(const std::vector<std::string> &args) const
    {
        std::vector<std::string> all{"-n", m_name};
        all.insert(all.end(), args.begin(), args.end());
        return ProcessRunner::runCommand("/bin/ip", all).rawOutput;
    }
    std::string routes() const { return output({"-4", "route", "show", "table", "main"}); }
    std::string linkFlags(const std::string &dev) const
    {
        const std::string line = output({"-o", "link", "show", "dev", dev});
        const auto open = line.find('<');
        const auto close = line.find('>');
        return open == std::string::npos ? std::string() : line.substr(open, close - open + 1);
    }

private:
    static void removeLeftovers()
    {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator("/run/netns", ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(kNetnsPrefix, 0) != 0)
                continue;
            const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + sizeof kNetnsPrefix - 1));
            if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH)
                ip({"netns", "del", name});
        }
    }

    std::string m_name;
    bool m_ok = false;
};

std::string stripRouteSpaces(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && (i + 1 == text.size() || text[i + 1] == '\n'))
            continue;
        out += text[i];
    }
    return out;
}

class HelperRoot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        // Runners the helper leaves behind become our children, so they are
        // reaped here instead of lingering as zombies of init.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        netns = std::make_unique<TestNetns>();
        ASSERT_TRUE(netns->ok()) << "cannot set up the network namespace";
        config = scratchConfig(scratch);
        config.runnerTermGrace = std::chrono::milliseconds(300);
        testExecutable = CallerCheck::executableOf(getpid());
    }
    void TearDown() override
    {
        for (pid_t p : holders)
            kill(p, SIGKILL);
        // A runner that a failed test left running is ended here.
        if (!config.runtimeDir.empty()) {
            std::ifstream record(config.userFile(config.callerUid, config.runnerRecordName));
            long long pid = 0;
            if (record >> pid && pid > 1)
                kill(static_cast<pid_t>(pid), SIGKILL);
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        netns.reset();
    }

    // The helper as the installed binary runs it: real system-network layer,
    // real caller check (the test program is the allowed client here).
    ChildRun helper(const std::vector<std::string> &args, ChildOptions options = {})
    {
        options.netns = netns->name();
        const HelperConfig c = config;
        const std::string allowed = testExecutable;
        return runInChild(
            [c, args, allowed] {
                ProcessRunner runner;
                SystemLinkQuery links;
                LinuxNetwork network(runner, links, c);
                Helper h(c, network, [allowed] { return CallerCheck::parentIsAllowed({allowed}); });
                return h.runAndReport(args);
            },
            options);
    }

    // The caller's (uid 0 here) own runner as the helper knows one: the
    // stand-in runner holding the TUN device dev of the namespace (which
    // keeps the addresses it has), recorded in the caller's folder.
    pid_t holdTunnel(const std::string &dev)
    {
        if (!exists(config.ovRunner)) {
            std::filesystem::copy_file(HELPER_STANDIN_RUNNER, config.ovRunner);
            chmod(config.ovRunner.c_str(), 0755);
        }
        const std::string runnerConfig = scratch.file("hold-" + dev + ".ovpn");
        writeFile(runnerConfig, "client\ndev " + dev + "\n", 0600);
        const std::string ns = "/run/netns/" + netns->name();
        const std::string runner = config.ovRunner;
        const pid_t pid = fork();
        if (pid == 0) {
            const int nsFd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0)
                _exit(120);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            execl(runner.c_str(), runner.c_str(), "--config", runnerConfig.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        holders.push_back(pid);
        // Held once the device shows in /proc.
        for (int i = 0; i < 5000 && RunnerControl::tunInterfaces(pid).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto runtime = SecureDir::openPrivate(config.runtimeDir, nullptr);
        auto user = runtime ? runtime->openPrivateChild(HelperConfig::userFolderName(config.callerUid), true, nullptr)
                            : std::nullopt;
        EXPECT_TRUE(user && RunnerControl::writeRecord(*user, config.runnerRecordName, pid, "unit.0123456789abcdef").isOk());
        return pid;
    }

    ScratchDir scratch;
    HelperConfig config;
    std::unique_ptr<TestNetns> netns;
    std::string testExecutable;
    std::vector<pid_t> holders;
};

class HelperRouteRoot : public HelperRoot
{
};

TEST_F(HelperRouteRoot, DeletesTheListedNetworkWithItsPrefixOnly)
{
    // The stale 10.0.0.0/8 through the caller's tunnel next to its
    // 10.0.0.0/16 and 10.20.0.0/16, and an administrator's 10.0.0.0/8.
    for (const char *net : {"10.0.0.0/8", "10.0.0.0/16", "10.20.0.0/16"})
        ASSERT_TRUE(netns->in({"route", "add", net, "dev", "tun0"}));
    ASSERT_TRUE(netns->in({"route", "add", "10.0.0.0/8", "via", "192.0.2.1", "metric", "5"}));
    // Without a tunnel of the caller's: refused.
    EXPECT_EQ(helper({"runCommand", "delete", "-net", "10.0.0.0"}).status, ExitRefused);
    EXPECT_NE(stripRouteSpaces(netns->routes()).find("10.0.0.0/8 dev tun0"), std::string::npos);
    holdTunnel("tun0");
    const ChildRun run = helper({"runCommand", "delete", "-net", "10.0.0.0"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string routes = stripRouteSpaces(netns->routes());
    EXPECT_EQ(routes.find("10.0.0.0/8 dev tun0"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.0.0.0/8 via 192.0.2.1 dev veth0 metric 5"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.0.0.0/16 dev tun0"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.20.0.0/16 dev tun0"), std::string::npos) << routes;
    EXPECT_NE(routes.find("default via 192.0.2.1 dev veth0"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.8.0.0/24 dev tun0 proto kernel"), std::string::npos) << routes;
}

TEST_F(HelperRouteRoot, MovesTheDefaultRouteIntoItsOwnTunnelAndBack)
{
    // Without a tunnel of the caller's, the default route stays where it is.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"runCommand", "delete", "-net", "0.0.0.0"},
             {"runCommand", "add", "-net", "0.0.0.0", "10.8.0.2", "0.0.0.0"},
             {"runCommand", "delete", "0.0.0.0"},
             {"runCommand", "add", "default", "192.0.2.7"}}) {
        const ChildRun run = helper(args);
        EXPECT_EQ(run.status, ExitRefused) << helpertest::printable(args);
    }
    EXPECT_NE(netns->routes().find("default via 192.0.2.1 dev veth0"), std::string::npos);

    holdTunnel("tun0");
    // The client's black-list sequence: on connect, then on stop.
    ChildRun run = helper({"runCommand", "delete", "-net", "0.0.0.0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(netns->routes().find("default"), std::string::npos);
    // Not an address of its tunnel's interface: refused.
    EXPECT_EQ(helper({"runCommand", "add", "-net", "0.0.0.0", "192.0.2.2", "0.0.0.0"}).status, ExitRefused);
    run = helper({"runCommand", "add", "-net", "0.0.0.0", "10.8.0.2", "0.0.0.0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(stripRouteSpaces(netns->routes()).find("default dev tun0"), std::string::npos) << netns->routes();

    run = helper({"runCommand", "delete", "0.0.0.0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(netns->routes().find("default"), std::string::npos);
    // Only the gateway the tunnel replaced comes back.
    EXPECT_EQ(helper({"runCommand", "add", "default", "192.0.2.7"}).status, ExitRefused);
    run = helper({"runCommand", "add", "default", "192.0.2.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(netns->routes().find("default via 192.0.2.1 dev veth0"), std::string::npos) << netns->routes();
    EXPECT_EQ(run.out, ""); // nothing on standard output
    EXPECT_FALSE(exists(config.runtimeFile("routes.saved")));
}

TEST_F(HelperRouteRoot, AFailedRouteChangeIsANonZeroExitWithOneLine)
{
    holdTunnel("tun0");
    // A second default route with the same metric: the kernel refuses it.
    const ChildRun run = helper({"runCommand", "add", "-net", "0.0.0.0", "10.8.0.2", "0.0.0.0"});
    EXPECT_EQ(run.status, ExitFailed);
    EXPECT_EQ(run.err.rfind("ZKHelper: ip route add failed: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
}

TEST_F(HelperRouteRoot, ClearRouteRemovesOnlyDefaultsThroughTunnelGateways)
{
    ASSERT_TRUE(netns->in({"route", "add", "default", "via", "10.32.1.1", "metric", "10"}));
    ASSERT_TRUE(netns->in({"route", "add", "10.50.0.0/16", "via", "10.32.1.1"}));
    // Without a tunnel of the caller's, nothing goes.
    EXPECT_EQ(helper({"clearRoute"}).status, ExitRefused);
    EXPECT_NE(stripRouteSpaces(netns->routes()).find("default via 10.32.1.1"), std::string::npos);
    holdTunnel("tun0");
    const ChildRun run = helper({"clearRoute"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string routes = stripRouteSpaces(netns->routes());
    EXPECT_EQ(routes.find("default via 10.32.1.1"), std::string::npos) << routes;
    EXPECT_NE(routes.find("default via 192.0.2.1 dev veth0"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.50.0.0/16 via 10.32.1.1 dev tun0"), std::string::npos) << routes;
}

TEST_F(HelperRouteRoot, RefusedOperandsChangeNothing)
{
    const std::string routesBefore = netns->routes();
    const std::string linksBefore = netns->output({"-o", "link", "show"});
    const std::vector<std::vector<std::string>> refused{
        {"runCommand", "flush", "table", "main"},
        {"runCommand", "delete", "-net", "192.0.2.0/24"},
        {"runCommand", "add", "-net", "10.0.0.0", "192.0.2.1", "255.0.0.0"},
        {"runCommand", "add", "default", "192.0.2.1", "dev", "veth0"},
        {"runCommand", "delete", "-net", "-4"},
        {"runcommand", "delete", "0.0.0.0"},
        {"ovStop", "tun0", "up"},
        {"ovStop", "-tun0", "down"},
        {"clearRoute", "all"},
        {"setDNS", "192.0.2.66"}};
    for (const auto &args : refused) {
        const ChildRun run = helper(args);
        EXPECT_EQ(run.status, ExitRefused) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(run.err.rfind("ZKHelper: ", 0), 0u);
    }
    EXPECT_EQ(netns->routes(), routesBefore);
    EXPECT_EQ(netns->output({"-o", "link", "show"}), linksBefore);
    EXPECT_FALSE(exists(config.runtimeFile("resolv.saved")));
}

class HelperLinkRoot : public HelperRoot
{
};

TEST_F(HelperLinkRoot, OvStopTakesDownOnlyTheInterfaceItsOwnRunnerHolds)
{
    ASSERT_NE(netns->linkFlags("tun0").find(",UP"), std::string::npos);
    // No runner of the caller's holds tun0 or veth0: both are left as they are.
    for (const char *dev : {"veth0", "tun0", "lo"}) {
        const ChildRun run = helper({"ovStop", dev, "down"});
        EXPECT_EQ(run.status, ExitFailed) << dev;
        EXPECT_EQ(run.err, std::string("ZKHelper: not the interface of your tunnel: ") + dev + " (left as it is)\n");
    }
    EXPECT_NE(netns->linkFlags("veth0").find(",UP"), std::string::npos);
    EXPECT_NE(netns->linkFlags("tun0").find(",UP"), std::string::npos);

    const pid_t runner = holdTunnel("tun0");
    const ChildRun run = helper({"ovStop", "tun0", "down"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(netns->linkFlags("tun0").find("UP"), std::string::npos) << netns->linkFlags("tun0");
    EXPECT_FALSE(RunnerControl::liveStartTime(runner).has_value()); // its runner ended
    // An interface that is already gone is down already.
    EXPECT_EQ(helper({"ovStop", "tun7", "down"}).status, 0);
}

// setDNS acts only for the caller's running tunnel: each test holds one.
class HelperDnsRoot : public HelperRoot
{
protected:
    void SetUp() override
    {
        HelperRoot::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        holdTunnel("tun0");
    }
};

TEST_F(HelperDnsRoot, SetAndRestoreThroughABindMountedResolverFile)
{
    if (!exists("/etc/resolv.conf"))
        GTEST_SKIP() << "needs an /etc/resolv.conf to mount over";
    // As inside "ip netns exec": a file of our own mounted over /etc/resolv.conf.
    const std::string mounted = scratch.file("netns-resolv.conf");
    const std::string original = "# test namespace\nsearch lan\nnameserver 192.0.2.53\r\noptions edns0"; // odd bytes, no final LF
    writeFile(mounted, original, 0644);
    const std::string hostBefore = readFile("/etc/resolv.conf");
    config.resolvConf = "/etc/resolv.conf";

    ChildOptions options;
    options.bindOverResolvConf = mounted;
    ChildRun run = helper({"setDNS"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string during = readFile(mounted);
    EXPECT_NE(during.find("nameserver 8.8.8.8\nnameserver 8.8.4.4\n"), std::string::npos) << during;
    EXPECT_EQ(during.find("192.0.2.53"), std::string::npos);
    EXPECT_EQ(fileMode(config.stateDir), 0700u);

    run = helper({"deleteDNS"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(mounted), original);
    EXPECT_TRUE(std::filesystem::is_empty(config.stateDir));
    EXPECT_EQ(readFile("/etc/resolv.conf"), hostBefore); // the machine's own file never changed
}

TEST_F(HelperDnsRoot, RestoredFromAnotherMountNamespaceThatSeesTheSameFile)
{
    if (!exists("/etc/resolv.conf"))
        GTEST_SKIP() << "needs an /etc/resolv.conf to mount over";
    // "ip netns exec" makes a new mount namespace for every command: the
    // deleteDNS runs in another one than the setDNS, over the same file.
    const std::string mounted = scratch.file("netns-resolv.conf");
    const std::string original = "search lan\nnameserver 192.0.2.53\n";
    writeFile(mounted, original, 0644);
    config.resolvConf = "/etc/resolv.conf";
    ChildOptions options;
    options.bindOverResolvConf = mounted;
    ASSERT_EQ(helper({"setDNS"}, options).status, 0);
    ASSERT_NE(readFile(mounted), original);
    // A namespace made meanwhile keeps the next one from reusing the first's number.
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(hold[1]);
        if (unshare(CLONE_NEWNS) != 0)
            _exit(1);
        char c;
        (void)!read(hold[0], &c, 1);
        _exit(0);
    }
    close(hold[0]);
    const ChildRun restored = helper({"deleteDNS"}, options);
    close(hold[1]);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(readFile(mounted), original);
    EXPECT_TRUE(std::filesystem::is_empty(config.stateDir));
}

TEST_F(HelperDnsRoot, SetAndRestoreOfAPlainResolverFile)
{
    config.resolvConf = scratch.file("resolv.conf");
    const std::string original = "nameserver 192.0.2.53\n";
    writeFile(config.resolvConf, original, 0644);
    ASSERT_EQ(helper({"setDNS"}).status, 0);
    EXPECT_NE(readFile(config.resolvConf).find("nameserver 8.8.8.8"), std::string::npos);
    EXPECT_EQ(fileMode(config.resolvConf), 0644u);
    // The client undoes DNS after ovStop: the tunnel is gone by then.
    ASSERT_EQ(helper({"ovStop", "", "down"}).status, 0);
    ASSERT_EQ(helper({"deleteDNS"}).status, 0);
    EXPECT_EQ(readFile(config.resolvConf), original);
    // Without a tunnel, no setDNS.
    EXPECT_EQ(helper({"setDNS"}).status, ExitRefused);
    EXPECT_EQ(readFile(config.resolvConf), original);
}

class HelperOpenVpnRoot : public HelperRoot
{
protected:
    void SetUp() override
    {
        HelperRoot::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The stand-in runner: opens a TUN device, writes its pid file, waits for SIGTERM.
        std::filesystem::copy_file(HELPER_STANDIN_RUNNER, config.ovRunner);
        chmod(config.ovRunner.c_str(), 0755);
    }
    std::string unitFile(const std::string &name) const
    {
        char target[64] = {};
        if (readlink(config.userFile(config.callerUid, "unit").c_str(), target, sizeof target - 1) <= 0)
            return {};
        return config.userFile(config.callerUid, std::string(target) + "/" + name);
    }
};

TEST_F(HelperOpenVpnRoot, OvConfigWritesOneRootOnlyUnit)
{
    const std::string cfg = "client\ndev tun\nremote 198.51.100.10 1194\n";
    ChildOptions options;
    options.input = InputFrames::encode({cfg, "user\npassword\n"});
    const ChildRun run = helper({"ovConfig"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string &path : {unitFile("c.ovpn"), unitFile("a.dat")}) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_EQ(fileMode(config.runtimeDir), 0700u);
    EXPECT_EQ(readFile(unitFile("c.ovpn")), cfg + "auth-user-pass " + unitFile("a.dat") + "\n");
    EXPECT_EQ(readFile(unitFile("a.dat")), "user\npassword\n");
}

TEST_F(HelperOpenVpnRoot, RunnerOutputOutlivesTheHelperUntilOvStopEndsIt)
{
    ChildOptions input;
    input.input = InputFrames::encode({"client\ndev tun\n", "u\np\n"});
    ASSERT_EQ(helper({"ovConfig"}, input).status, 0);

    ChildOptions keep;
    keep.keepOutputOpen = true;
    ChildRun start = helper({"ovStart"}, keep);
    // The helper has ended (runInChild waited for it) once the runner got
    // past its configuration, while the runner lives on.
    EXPECT_EQ(start.status, 0);
    std::string out = readUntil(start.outFd, "Initialization Sequence Completed", std::chrono::seconds(5));
    EXPECT_NE(out.find("runner uid=0 euid=0 args: --config " + unitFile("c.ovpn") + " --route-nopull --route-noexec --writepid "
                       + config.userFile(0, "openvpn.pid") + " --script-security 1"),
              std::string::npos) << out;
    const auto opened = out.find("TUN/TAP device ");
    ASSERT_NE(opened, std::string::npos) << out;
    const std::string dev = out.substr(opened + 15, out.find(' ', opened + 15) - opened - 15);
    ASSERT_TRUE(exists(config.userFile(0, "ovpn.pid")));

    const ChildRun stop = helper({"ovStop", dev, "down"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    // The runner ended: its goodbye arrives and then the pipe closes.
    std::string rest;
    EXPECT_TRUE(readToEnd(start.outFd, &rest, std::chrono::seconds(5)));
    EXPECT_NE(rest.find("runner got TERM"), std::string::npos) << rest;
    close(start.outFd);
    close(start.errFd);
    EXPECT_FALSE(exists(config.userFile(0, "ovpn.pid")));
    EXPECT_FALSE(exists(config.userFile(0, "unit")));
}

TEST_F(HelperOpenVpnRoot, ARunnerThatRefusesItsConfigurationIsAFailedStart)
{
    ChildOptions input;
    input.input = InputFrames::encode({"client\n# refuse\n", "u\np\n"});
    ASSERT_EQ(helper({"ovConfig"}, input).status, 0);
    const ChildRun start = helper({"ovStart"});
    EXPECT_EQ(start.status, ExitFailed);
    EXPECT_NE(start.err.find("ended before the tunnel opened"), std::string::npos) << start.err;
    EXPECT_NE(start.out.find("Options error"), std::string::npos) << start.out; // its output still reached the caller
    EXPECT_FALSE(exists(config.userFile(0, "ovpn.pid")));
}

TEST_F(HelperOpenVpnRoot, ASecondStartEndsTheRunnerLeftFromTheFirst)
{
    ChildOptions input;
    input.input = InputFrames::encode({"client\n", "u\np\n"});
    ASSERT_EQ(helper({"ovConfig"}, input).status, 0);
    ChildOptions keep;
    keep.keepOutputOpen = true;
    ChildRun first = helper({"ovStart"}, keep);
    ASSERT_EQ(first.status, 0) << first.err;
    std::ifstream record(config.userFile(0, "ovpn.pid"));
    pid_t firstPid = 0;
    record >> firstPid;
    ASSERT_GT(firstPid, 1);
    ChildRun second = helper({"ovStart"}, keep);
    ASSERT_EQ(second.status, 0) << second.err;
    std::string rest;
    EXPECT_TRUE(readToEnd(first.outFd, &rest, std::chrono::seconds(5))); // first runner's pipe closed
    EXPECT_FALSE(RunnerControl::liveStartTime(firstPid).has_value());
    EXPECT_EQ(helper({"ovStop", "", "down"}).status, 0);
    for (int fd : {first.outFd, first.errFd, second.outFd, second.errFd})
        close(fd);
}

// Two unprivileged members of the helper's group drive the helper built for
// test paths, installed setuid root in a test folder, inside the test's
// network namespace: what one of them does to the other is refused, what
// each does for itself works.
class HelperUsersRoot : public HelperRoot
{
protected:
    void SetUp() override
    {
        HelperRoot::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tag = std::to_string(getpid() % 100000);
        group = "vhtg" + tag;
        ASSERT_TRUE(sh("groupadd " + group));
        for (const char *who : {"a", "b"}) {
            const std::string name = "vht" + std::string(who) + tag;
            ASSERT_TRUE(sh("useradd -M -N -g " + group + " -s /usr/sbin/nologin " + name));
            users.push_back(name);
        }
        uidA = uidOf(users[0]);
        uidB = uidOf(users[1]);
        gid = static_cast<gid_t>(std::stoul(output("getent group " + group + " | cut -d: -f3")));
        root = VELTO_HELPER_TEST_ROOT;
        std::filesystem::remove_all(root);
        ASSERT_TRUE(sh("install -d -m 0755 " + root + " " + root + "/bin"));
        ASSERT_TRUE(sh("install -o root -g " + group + " -m 4750 " + ZKHELPER_TESTPATHS_BINARY + " " + root + "/bin/ZKHelper"));
        ASSERT_TRUE(sh("install -o root -g root -m 0755 " + std::string(HELPER_STANDIN_RUNNER) + " " + root + "/bin/openvpn"));
        ASSERT_TRUE(sh("install -o root -g root -m 0755 " + std::string(ZKPROVIDER_BINARY) + " " + root + "/bin/ZKProvider"));
    }
    void TearDown() override
    {
        if (!root.empty()) {
            for (pid_t p : runners())
                kill(p, SIGKILL);
            std::filesystem::remove_all(root);
        }
        for (const std::string &u : users)
            sh("userdel " + u);
        if (!group.empty())
            sh("groupdel " + group);
        HelperRoot::TearDown();
    }

    static bool sh(const std::string &line) { return ProcessRunner::runCommand("/bin/sh", {"-c", line}).succeeded(); }
    static std::string output(const std::string &line)
    {
        return ProcessRunner::runCommand("/bin/sh", {"-c", line}).output.front();
    }
    static uid_t uidOf(const std::string &name) { return static_cast<uid_t>(std::stoul(output("id -u " + name))); }

    // Runs the installed test helper as uid, in the namespace; before the
    // exec the caller may do what it likes to the process (prepare).
    ChildRun as(uid_t uid, const std::vector<std::string> &args, ChildOptions options = {},
                std::function<void()> prepare = {})
    {
        options.netns = netns->name();
        const std::string binary = root + "/bin/ZKHelper";
        const gid_t g = gid;
        return runInChild(
            [=] {
                // Only the descriptors the case gives the helper: what this
                // program inherited (ctest keeps its log open as 3) must not
                // decide whether the loader finds one free under a lowered
                // open-files limit.
                close_range(3, ~0U, 0);
                if (setgroups(1, &g) != 0 || setresgid(g, g, g) != 0 || setresuid(uid, uid, uid) != 0)
                    return 125;
                if (prepare)
                    prepare();
                std::vector<char *> argv{const_cast<char *>(binary.c_str())};
                for (const std::string &a : args)
                    argv.push_back(const_cast<char *>(a.c_str()));
                argv.push_back(nullptr);
                execv(binary.c_str(), argv.data());
                return 127;
            },
            options);
    }
    ChildRun configure(uid_t uid, const std::string &config, const std::string &credentials)
    {
        ChildOptions o;
        o.input = InputFrames::encode({config, credentials});
        return as(uid, {"ovConfig"}, o);
    }
    std::string userFile(uid_t uid, const std::string &name) const
    {
        return root + "/run/" + HelperConfig::userFolderName(uid) + "/" + name;
    }
    std::string unitOf(uid_t uid) const
    {
        char target[64] = {};
        if (readlink(userFile(uid, "unit").c_str(), target, sizeof target - 1) <= 0)
            return {};
        return target;
    }
    std::vector<pid_t> runners() const
    {
        std::vector<pid_t> pids;
        auto dir = SecureDir::openExisting(root + "/run", nullptr);
        if (!dir)
            return pids;
        for (const auto &r : RunnerControl(root + "/run", "ovpn.pid", {}).liveRunners(*dir))
            pids.push_back(r.pid);
        return pids;
    }
    // Kills the OpenVPN runners (SIGKILL: they remove nothing) and waits
    // until none is live.
    void killRunners() const
    {
        for (pid_t p : runners())
            kill(p, SIGKILL);
        for (int i = 0; i < 2000 && !runners().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Starts uid's tunnel; returns the device its runner opened (output kept open in *run).
    std::string startTunnel(uid_t uid, ChildRun *run)
    {
        ChildOptions keep;
        keep.keepOutputOpen = true;
        *run = as(uid, {"ovStart"}, keep);
        EXPECT_EQ(run->status, 0) << run->err;
        const std::string out = readUntil(run->outFd, "Initialization Sequence Completed", std::chrono::seconds(5));
        const auto at = out.find("TUN/TAP device ");
        if (at == std::string::npos)
            return {};
        lastOutput = out;
        return out.substr(at + 15, out.find(' ', at + 15) - at - 15);
    }

    // The tunnel runner's configuration for uid's start (a UDP peer that
    // never answers is enough: the runner runs until it is stopped).
    std::string tunnelConfig(uid_t uid, const std::string &tun, const std::string &log = {}) const
    {
        return "{\"own_private\":\"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\","
               "\"their_public\":\"WGmv9FBUlzLLqu1eXfmzCm2jHLDldCutWtShp2jxpns=\","
               "\"endpoint\":\"198.51.100.10:51820\",\"device_type\":3,\"log_path\":\""
            + (log.empty() ? userFile(uid, "tunnel.log") : log) + "\",\"tun_name\":\"" + tun
            + "\",\"ts\":" + std::to_string(std::time(nullptr) + 3600) + "}";
    }
    ChildRun startTunnelRunner(uid_t uid, const std::string &config)
    {
        ChildOptions o;
        o.input = InputFrames::encode({config});
        return as(uid, {"start"}, o);
    }
    std::vector<RunnerControl::TunnelRunner> tunnelRunners() const
    {
        auto dir = SecureDir::openExisting(root + "/run", nullptr);
        return dir ? RunnerControl::liveTunnelRunners(*dir, "zkprovider.pid") : std::vector<RunnerControl::TunnelRunner>{};
    }

    const std::string kConfig = "client\ndev tun\nremote 198.51.100.10 1194\nroute 10.20.0.0 255.255.0.0 vpn_gateway\n";
    std::string tag, group, root, lastOutput;
    std::vector<std::string> users;
    uid_t uidA = 0, uidB = 0;
    gid_t gid = 0;
};

TEST_F(HelperUsersRoot, OneUsersStopNeitherEndsNorTouchesAnothersTunnel)
{
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    EXPECT_NE(lastOutput.find("runner uid=0 euid=0"), std::string::npos) << lastOutput;
    const std::string unitA = unitOf(uidA);

    // Every state-changing command of the other user is refused while A's tunnel runs.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"ovStart"}, {"setDNS"}, {"runCommand", "delete", "-net", "0.0.0.0"},
             {"runCommand", "delete", "-net", "10.20.0.0"}, {"clearRoute"}}) {
        const ChildRun r = as(uidB, args);
        EXPECT_EQ(r.status, ExitRefused) << printable(args);
        EXPECT_EQ(r.err.find("the tunnel is in use by another user (uid " + std::to_string(uidA) + ")"), r.err.find("the tunnel")) << r.err;
    }
    // Ending or undoing its own is never refused, and touches nothing of A's.
    EXPECT_EQ(as(uidB, {"ovStop", "", "down"}).status, 0);
    EXPECT_EQ(as(uidB, {"deleteDNS"}).status, 0);
    const ChildRun foreign = as(uidB, {"ovStop", dev, "down"});
    EXPECT_EQ(foreign.status, ExitFailed);
    EXPECT_EQ(foreign.err, "ZKHelper: not the interface of your tunnel: " + dev + " (left as it is)\n");
    EXPECT_NE(netns->linkFlags(dev).find(",UP"), std::string::npos);
    EXPECT_EQ(configure(uidB, kConfig, "bob\nsecret-b\n").status, ExitRefused);
    EXPECT_FALSE(netns->linkFlags(dev).empty()); // still there
    EXPECT_EQ(runners().size(), 1u);
    EXPECT_EQ(unitOf(uidA), unitA);
    EXPECT_EQ(readFile(userFile(uidA, unitA + "/a.dat")), "alice\nsecret-a\n");

    // A's own stop works.
    const ChildRun stop = as(uidA, {"ovStop", dev, "down"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_TRUE(runners().empty());
    std::string rest;
    EXPECT_TRUE(readToEnd(start.outFd, &rest, std::chrono::seconds(5)));
    close(start.outFd);
    close(start.errFd);
}

TEST_F(HelperUsersRoot, TheTunnelRunnerIsStartedAndStoppedOnlyForItsOwnCaller)
{
    const ChildRun a = startTunnelRunner(uidA, tunnelConfig(uidA, "utun7"));
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_FALSE(netns->linkFlags("utun7").empty());
    ASSERT_EQ(tunnelRunners().size(), 1u);
    EXPECT_EQ(tunnelRunners()[0].uid, uidA);
    const pid_t first = tunnelRunners()[0].pid;

    // While A's tunnel runs, B can neither stop it nor start one of its own.
    for (const auto &args : std::vector<std::vector<std::string>>{{"ovStart"}, {"clearRoute"}}) {
        const ChildRun r = as(uidB, args);
        EXPECT_EQ(r.status, ExitRefused) << printable(args);
        EXPECT_NE(r.err.find("in use by another user (uid " + std::to_string(uidA) + ")"), std::string::npos) << r.err;
    }
    EXPECT_EQ(as(uidB, {"stop"}).status, 0); // B's own stop: nothing of B's runs
    ASSERT_EQ(tunnelRunners().size(), 1u);
    EXPECT_EQ(startTunnelRunner(uidB, tunnelConfig(uidB, "utun6")).status, ExitRefused);
    EXPECT_TRUE(netns->linkFlags("utun6").empty());
    ASSERT_EQ(tunnelRunners().size(), 1u);
    EXPECT_EQ(tunnelRunners()[0].pid, first);

    // A's second start replaces A's first tunnel.
    ASSERT_EQ(startTunnelRunner(uidA, tunnelConfig(uidA, "utun5")).status, 0);
    ASSERT_EQ(tunnelRunners().size(), 1u);
    EXPECT_NE(tunnelRunners()[0].pid, first);
    EXPECT_TRUE(netns->linkFlags("utun7").empty());
    EXPECT_FALSE(netns->linkFlags("utun5").empty());

    // What the runner reads is checked: a log outside A's folder, or over one
    // of the helper's own files there, ends the start with the runner's reason.
    for (const std::string &log : {userFile(uidB, "x.log"), std::string("/etc/velto-htest.log"), userFile(uidA, "ovpn.pid"),
                                   userFile(uidA, "routes.saved")}) {
        SCOPED_TRACE(log);
        const ChildRun bad = startTunnelRunner(uidA, tunnelConfig(uidA, "utun7", log));
        EXPECT_EQ(bad.status, ExitFailed);
        EXPECT_NE(bad.err.find("log_path must name a file"), std::string::npos) << bad.err;
        EXPECT_FALSE(exists(log));
        EXPECT_TRUE(tunnelRunners().empty());
    }

    // A's stop ends A's tunnel (on an interface outside utun1-utun10 too) and leaves nothing.
    ASSERT_EQ(startTunnelRunner(uidA, tunnelConfig(uidA, "utun42")).status, 0);
    const ChildRun stop = as(uidA, {"stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_TRUE(tunnelRunners().empty());
    EXPECT_TRUE(netns->linkFlags("utun42").empty());
    EXPECT_FALSE(exists(userFile(uidA, "zkprovider.pid")));
}

TEST_F(HelperUsersRoot, AnotherUsersConfigurationNeverReachesOnesRunner)
{
    // B's ovConfig between A's ovConfig and A's ovStart: each has its own
    // unit, and A's runner reads A's configuration and credentials.
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ASSERT_EQ(configure(uidB, "client\ndev tun\nremote 203.0.113.66 1194\n", "bob\nsecret-b\n").status, 0);
    ChildRun start;
    ASSERT_FALSE(startTunnel(uidA, &start).empty());
    const std::string unitA = unitOf(uidA);
    EXPECT_NE(lastOutput.find("--config " + userFile(uidA, unitA + "/c.ovpn")), std::string::npos) << lastOutput;
    EXPECT_EQ(readFile(userFile(uidA, unitA + "/c.ovpn")),
              kConfig + "auth-user-pass " + userFile(uidA, unitA + "/a.dat") + "\n");
    EXPECT_EQ(readFile(userFile(uidA, unitA + "/a.dat")), "alice\nsecret-a\n");
    // The folders are root's alone.
    struct stat st {};
    ASSERT_EQ(stat(userFile(uidA, "").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(as(uidA, {"ovStop", "", "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

TEST_F(HelperUsersRoot, TheCallersTerminalAndProcessStateDoNotReachTheHelperOrItsRunner)
{
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    // The caller ignores SIGCHLD and SIGTERM, blocks SIGINT, sets nice 10, a
    // small open-file limit, one CPU and another working folder.
    const auto hostile = [] {
        signal(SIGCHLD, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigprocmask(SIG_BLOCK, &block, nullptr);
        (void)!nice(10);
        const rlimit few{64, 64};
        setrlimit(RLIMIT_NOFILE, &few);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        sched_setaffinity(0, sizeof one, &one);
        (void)!chdir("/tmp");
    };
    ChildOptions keep;
    keep.keepOutputOpen = true;
    ChildRun start = as(uidA, {"ovStart"}, keep, hostile);
    ASSERT_EQ(start.status, 0) << start.err;
    const std::string out = readUntil(start.outFd, "Initialization Sequence Completed", std::chrono::seconds(5));
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // A hard limit the caller lowered goes back up only where root may raise
    // limits (CAP_SYS_RESOURCE; some containers withhold it).
    const std::string status = readFile("/proc/self/status");
    const unsigned long long caps = std::stoull(status.substr(status.find("CapEff:\t") + 8, 16), nullptr, 16);
    const std::string nofile = (caps >> 24) & 1 ? "1024" : "64";
    EXPECT_NE(out.find("runner cwd=/ nice=0 nofile=" + nofile + " cpus=" + std::to_string(std::min<long>(cpus, CPU_SETSIZE))
                       + " sigign=0000000000000000 sigblk=0000000000000000"),
              std::string::npos) << out;
    // A waited tool succeeds as success although the caller ignores SIGCHLD
    // (on a route through A's tunnel).
    const auto at = out.find("TUN/TAP device ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string dev = out.substr(at + 15, out.find(' ', at + 15) - at - 15);
    // (the route of its configuration's route line, which the helper added).
    ASSERT_NE(netns->routes().find("10.20.0.0/16 dev " + dev), std::string::npos) << netns->routes();
    const ChildRun del = as(uidA, {"runCommand", "delete", "-net", "10.20.0.0"}, {}, hostile);
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(netns->routes().find("10.20.0.0/16"), std::string::npos);
    EXPECT_EQ(as(uidA, {"ovStop", "", "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

TEST_F(HelperUsersRoot, JobControlSignalsOfTheCallersGroupDoNotStopTheHelper)
{
    // The helper waits for its input; meanwhile the caller's process group
    // gets ^Z and ^C as a terminal would send them.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t caller = fork();
    if (caller == 0) {
        setpgid(0, 0); // a group of its own, like a shell's job
        dup2(in[0], STDIN_FILENO);
        close(in[1]);
        const int ns = open(("/run/netns/" + netns->name()).c_str(), O_RDONLY);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
            _exit(120);
        if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uidA, uidA, uidA) != 0)
            _exit(125);
        const std::string binary = root + "/bin/ZKHelper";
        execl(binary.c_str(), binary.c_str(), "ovConfig", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    // Out of the caller's reach once it leads its own session (or ignores the signals).
    bool detached = false;
    for (int i = 0; i < 5000 && !detached; ++i) {
        const std::string stat = readFile("/proc/" + std::to_string(caller) + "/stat");
        const auto close = stat.rfind(')');
        std::istringstream fields(close == std::string::npos ? std::string() : stat.substr(close + 2));
        std::string state, ppid, pgrp, session;
        fields >> state >> ppid >> pgrp >> session;
        // SigIgn: bit n-1 for signal n; SIGINT is 0x2, SIGTSTP 0x80000.
        const std::string procStatus = readFile("/proc/" + std::to_string(caller) + "/status");
        const auto at = procStatus.find("SigIgn:\t");
        const unsigned long long ignored = at == std::string::npos ? 0 : std::stoull(procStatus.substr(at + 8, 16), nullptr, 16);
        const bool helperRuns = readFile("/proc/" + std::to_string(caller) + "/cmdline").find("ovConfig") != std::string::npos;
        detached = helperRuns && (session == std::to_string(caller) || ((ignored & 0x2) && (ignored & 0x80000)));
        if (!detached)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(detached);
    kill(-caller, SIGTSTP);
    kill(-caller, SIGINT);
    kill(-caller, SIGHUP);
    const std::string frames = InputFrames::encode({kConfig, "alice\nsecret-a\n"});
    ASSERT_EQ(write(in[1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    close(in[1]);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(unitOf(uidA).empty());
}

TEST_F(HelperUsersRoot, RoutesBeyondTheClientsShapesAndLongLinesAreRefused)
{
    const std::vector<std::string> refused{
        "route 192.0.2.128 255.255.255.128 vpn_gateway\n", // half of the machine's own network
        "route 192.0.2.0 255.255.255.0 vpn_gateway\n",     // all of it
        "route 127.0.0.1 255.255.255.255 vpn_gateway\n",   // loopback
        "route 169.254.10.0 255.255.255.0 vpn_gateway\n",  // link-local
        "route 224.0.0.0 240.0.0.0 vpn_gateway\n",         // multicast
        "route 10.20.0.0 255.255.0.0 10.8.0.1\n",          // not the client's form
        "route 10.20.0.0 255.255.0.0 vpn_gateway 5\n",
        "redirect-gateway def1\n",
        "# " + std::string(253, 'x') + "\n",                 // 255 bytes: OpenVPN refuses it
    };
    for (const std::string &line : refused) {
        const ChildRun r = configure(uidA, kConfig + line, "alice\nsecret-a\n");
        EXPECT_EQ(r.status, ExitRefused) << line.substr(0, 60);
    }
    EXPECT_TRUE(unitOf(uidA).empty());
    // The client's own forms pass, a 254-byte line too; pushed routes are not
    // taken (the runner gets --route-nopull).
    ASSERT_EQ(configure(uidA, kConfig + "route 0.0.0.0 0.0.0.0 vpn_gateway\nroute 198.51.100.10 255.255.255.255 net_gateway\n# "
                                  + std::string(252, 'x') + "\n",
                        "alice\nsecret-a\n").status,
              0);
    ChildRun start;
    ASSERT_FALSE(startTunnel(uidA, &start).empty());
    EXPECT_NE(lastOutput.find("--route-nopull"), std::string::npos);
    EXPECT_EQ(as(uidA, {"ovStop", "", "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

TEST_F(HelperUsersRoot, DnsIsRestoredOnlyByTheUserWhoChangedIt)
{
    if (!exists("/etc/resolv.conf"))
        GTEST_SKIP() << "needs an /etc/resolv.conf to mount over";
    const std::string mounted = scratch.file("netns-resolv.conf");
    const std::string original = "search lan\nnameserver 192.0.2.53\n";
    writeFile(mounted, original, 0644);
    ChildOptions options;
    options.bindOverResolvConf = mounted;
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    ASSERT_FALSE(startTunnel(uidA, &start).empty());
    ASSERT_EQ(as(uidA, {"setDNS"}, options).status, 0);
    const std::string during = readFile(mounted);
    EXPECT_NE(during.find("nameserver 8.8.8.8"), std::string::npos);
    const ChildRun other = as(uidB, {"deleteDNS"}, options);
    EXPECT_EQ(other.status, ExitRefused);
    EXPECT_EQ(other.err, "ZKHelper: the resolver settings were changed by another user's tunnel\n");
    EXPECT_EQ(readFile(mounted), during);
    // In another namespace (no bind mount: the machine's own file) nothing is restored.
    const std::string hostBefore = readFile("/etc/resolv.conf");
    EXPECT_EQ(as(uidA, {"deleteDNS"}).status, 0);
    EXPECT_EQ(readFile("/etc/resolv.conf"), hostBefore);
    EXPECT_EQ(as(uidA, {"ovStop", "", "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
    EXPECT_EQ(as(uidA, {"deleteDNS"}, options).status, 0);
    EXPECT_EQ(readFile(mounted), original);
}

TEST_F(HelperUsersRoot, LeftoverTemporaryFilesAreSweptUnderTheLock)
{
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    const std::string leftovers[] = {root + "/run/.routes.saved.tmp-0123456789abcdef",
                                     userFile(uidA, ".ovpn.pid.tmp-0123456789abcdef")};
    for (const std::string &f : leftovers)
        ASSERT_TRUE(writeFile(f, "x", 0600));
    ASSERT_EQ(mkdir(userFile(uidA, "unit.00000000000000aa").c_str(), 0700), 0); // an ovConfig cut short
    EXPECT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    for (const std::string &f : leftovers)
        EXPECT_FALSE(exists(f)) << f;
    EXPECT_FALSE(exists(userFile(uidA, "unit.00000000000000aa")));
}

} // namespace

namespace {

// What a runner process holds: its descriptors (targets), environment and limits.
std::vector<std::string> descriptorTargets(pid_t pid)
{
    std::vector<std::string> targets;
    const std::string base = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &e : std::filesystem::directory_iterator(base)) {
        char target[512] = {};
        if (readlink(e.path().c_str(), target, sizeof target - 1) > 0)
            targets.emplace_back(target);
    }
    return targets;
}

std::string limitLine(pid_t pid, const std::string &name)
{
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) == 0) {
            std::istringstream fields(line.substr(name.size()));
            std::string soft;
            fields >> soft;
            return soft;
        }
    }
    return {};
}

} // namespace

TEST_F(HelperUsersRoot, LimitsEnvironmentAndDescriptorsTheCallerLeavesDoNotBreakTheRunHalfWay)
{
    // Before its exec the caller sets limits that would make the root part
    // fail part-way, an environment meant to change what root code loads or
    // where it writes, and descriptors left open for the helper's children.
    // Each run either works in full or ends before it changed anything, with
    // its reason; none is cut short by a signal. (Where root may raise hard
    // limits the low ones are raised and the runs work.)
    const std::string leak = scratch.file("leaked");
    ASSERT_TRUE(writeFile(leak, "x", 0666));
    const std::string resolv = scratch.file("limits-resolv.conf");
    const std::string original = "search lan\nnameserver 192.0.2.53\n";
    ASSERT_TRUE(writeFile(resolv, original, 0644));
    ChildOptions dns;
    if (exists("/etc/resolv.conf"))
        dns.bindOverResolvConf = resolv;
    struct Row
    {
        const char *what;
        std::function<void()> prepare;
        bool loaderMayFail = false; // the loader itself may fail: nothing of the helper runs
    };
    const auto limit = [](int resource, rlim_t value) {
        const rlimit l{value, value};
        setrlimit(resource, &l);
    };
    const std::vector<Row> rows{
        {"open files 3", [=] { limit(RLIMIT_NOFILE, 3); }, true},
        {"open files 4", [=] { limit(RLIMIT_NOFILE, 4); }, true},
        {"file size 0", [=] { limit(RLIMIT_FSIZE, 0); }},
        {"file size 100", [=] { limit(RLIMIT_FSIZE, 100); }},
        {"processes 0", [=] { limit(RLIMIT_NPROC, 0); }},
        {"pending signals 0", [=] { limit(RLIMIT_SIGPENDING, 0); }},
        {"cpu second 1 and core files", [=] {
             limit(RLIMIT_CPU, 1);
             const rlimit core{RLIM_INFINITY, RLIM_INFINITY};
             setrlimit(RLIMIT_CORE, &core);
         }},
        {"stack 64 KiB", [=] { limit(RLIMIT_STACK, 64 * 1024); }},
        {"address space 256 MiB", [=] { limit(RLIMIT_AS, 256u * 1024 * 1024); }, true},
        {"loader, locale and temp environment", [] {
             setenv("LD_PRELOAD", "/tmp/velto-no-such.so", 1);
             setenv("LD_LIBRARY_PATH", "/tmp", 1);
             setenv("LD_AUDIT", "/tmp/velto-no-such.so", 1);
             setenv("GCONV_PATH", "/tmp", 1);
             setenv("LC_ALL", "xx_XX.bogus", 1);
             setenv("TMPDIR", "/proc/self", 1);
             setenv("MALLOC_PERTURB_", "165", 1);
             setenv("PATH", "/tmp:/usr/bin", 1);
         }},
        {"a huge environment", [] {
             for (int i = 0; i < 12; ++i)
                 setenv(("VELTO_BIG" + std::to_string(i)).c_str(), std::string(100000, 'e').c_str(), 1);
         }},
        {"descriptors left open", [=] {
             const int fd = open(leak.c_str(), O_RDWR);
             dup2(fd, 9);
             dup2(fd, 200);
         }},
        {"standard output and error closed", [] {
             close(STDOUT_FILENO);
             close(STDERR_FILENO);
         }},
    };
    const auto endedBeforeChanging = [](const Row &row, const ChildRun &r) {
        // The loader (or a sanitizer's runtime in a sanitized build) gave up
        // before the helper's own code ran.
        if (row.loaderMayFail && (r.status == 127 || r.err.find("Sanitizer") != std::string::npos))
            return true;
        return r.status == ExitFailed && r.err.find("ZKHelper: the caller's ") == 0
            && r.err.find(" limit is too low to run\n") != std::string::npos;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ChildOptions config;
        config.input = InputFrames::encode({kConfig, "alice\nsecret-a\n"});
        const auto listing = [&] {
            std::vector<std::string> names;
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator(userFile(uidA, ""), ec))
                names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = listing();
        const ChildRun configured = as(uidA, {"ovConfig"}, config, row.prepare);
        if (configured.status != 0) {
            EXPECT_TRUE(endedBeforeChanging(row, configured)) << configured.status << " " << configured.err;
            EXPECT_EQ(unitOf(uidA), "");
            EXPECT_EQ(listing(), before);
            const ChildRun start = as(uidA, {"ovStart"}, {}, row.prepare);
            EXPECT_TRUE(endedBeforeChanging(row, start)) << start.status << " " << start.err;
            EXPECT_TRUE(runners().empty());
            const ChildRun set = as(uidA, {"setDNS"}, dns, row.prepare);
            EXPECT_TRUE(endedBeforeChanging(row, set)) << set.status << " " << set.err;
            EXPECT_EQ(readFile(resolv), original);
            EXPECT_FALSE(exists(root + "/state") && std::distance(std::filesystem::directory_iterator(root + "/state"), {}) > 0);
            continue;
        }
        const std::string unit = unitOf(uidA);
        ASSERT_FALSE(unit.empty());
        EXPECT_EQ(readFile(userFile(uidA, unit + "/a.dat")), "alice\nsecret-a\n");
        EXPECT_EQ(readFile(userFile(uidA, unit + "/c.ovpn")),
                  kConfig + "auth-user-pass " + userFile(uidA, unit + "/a.dat") + "\n");

        ChildOptions keep;
        keep.keepOutputOpen = true;
        ChildRun start = as(uidA, {"ovStart"}, keep, row.prepare);
        EXPECT_EQ(start.status, 0);
        const std::vector<pid_t> live = runners();
        ASSERT_EQ(live.size(), 1u);
        const pid_t runner = live.front();
        // Only its standard descriptors, its own files and its TUN device; a
        // clean environment; limits that do not cut it short.
        for (const std::string &target : descriptorTargets(runner))
            EXPECT_TRUE(target != leak && target != root + "/run/lock" && target != root + "/run") << target;
        std::string environ = readFile("/proc/" + std::to_string(runner) + "/environ");
        std::replace(environ.begin(), environ.end(), '\0', '\n');
        EXPECT_EQ(environ, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
        EXPECT_EQ(limitLine(runner, "Max file size"), "unlimited");
        EXPECT_EQ(limitLine(runner, "Max cpu time"), "unlimited");
        EXPECT_EQ(limitLine(runner, "Max core file size"), "0");
        EXPECT_NE(limitLine(runner, "Max pending signals"), "0");

        // DNS for the running tunnel.
        const ChildRun set = as(uidA, {"setDNS"}, dns, row.prepare);
        EXPECT_EQ(set.status, 0) << set.err;
        if (!dns.bindOverResolvConf.empty()) {
            EXPECT_NE(readFile(resolv).find("nameserver 8.8.8.8\n"), std::string::npos);
            EXPECT_EQ(as(uidA, {"deleteDNS"}, dns).status, 0);
            EXPECT_EQ(readFile(resolv), original);
        }

        const ChildRun stop = as(uidA, {"ovStop", "", "down"});
        EXPECT_EQ(stop.status, 0) << stop.err;
        EXPECT_TRUE(runners().empty());
        for (int fd : {start.outFd, start.errFd})
            close(fd);
    }
}

TEST_F(HelperUsersRoot, AConfigurationCannotNameAnExistingDeviceOfTheMachine)
{
    // A persistent TUN device of the machine's (another program's, idle).
    ASSERT_TRUE(netns->in({"tuntap", "add", "dev", "tun57", "mode", "tun"}));
    ASSERT_TRUE(netns->in({"link", "set", "tun57", "up"}));
    for (const std::string &dev : {"dev tun57\n", "dev tun0\n", "dev tap3\n"}) {
        const ChildRun r = configure(uidA, "client\n" + dev + "remote 198.51.100.10 1194\n", "alice\nsecret-a\n");
        EXPECT_EQ(r.status, ExitRefused) << dev;
        if (r.status != 0 || dev != "dev tun57\n")
            continue;
        // Taken, the device would be held by the caller's runner, and the
        // caller's ovStop would take it down.
        ChildRun start;
        EXPECT_NE(startTunnel(uidA, &start), "tun57");
        as(uidA, {"ovStop", "tun57", "down"});
        close(start.outFd);
        close(start.errFd);
    }
    EXPECT_TRUE(unitOf(uidA).empty());
    EXPECT_EQ(as(uidA, {"ovStop", "tun57", "down"}).status, ExitFailed);
    EXPECT_NE(netns->linkFlags("tun57").find(",UP"), std::string::npos);
    // The client's own line still works.
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    EXPECT_NE(dev, "tun57");
    EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

namespace {

// Every live process running that program.
std::vector<pid_t> processesRunning(const std::string &program)
{
    std::vector<pid_t> pids;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (RunnerControl::liveStartTime(pid) && RunnerControl::runsExecutable(pid, program))
            pids.push_back(pid);
    }
    return pids;
}

// A registration service inside the namespace on 127.0.0.1:port that
// answers every request with status 500 and a body: dripped one byte a
// second (drip), or bodyBytes at once. Ends with the object.
class RegistrationServer
{
public:
    RegistrationServer(const std::string &netns, int port, bool drip, std::size_t bodyBytes)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                _exit(120);
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0)
                _exit(121);
            (void)!write(ready[1], "r", 1);
            signal(SIGPIPE, SIG_IGN);
            for (;;) {
                const int c = accept(s, nullptr, nullptr);
                if (c < 0)
                    continue;
                // The whole request (headers and form body) before answering.
                std::string request;
                char chunk[4096];
                timeval wait{2, 0};
                setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                while (request.find("state=") == std::string::npos) {
                    const ssize_t got = read(c, chunk, sizeof chunk);
                    if (got <= 0)
                        break;
                    request.append(chunk, static_cast<std::size_t>(got));
                }
                const std::string head = "HTTP/1.1 500 Refused\r\nContent-Length: "
                    + std::to_string(drip ? 100000 : bodyBytes) + "\r\nConnection: close\r\n\r\n";
                (void)!write(c, head.data(), head.size());
                if (drip) {
                    for (int i = 0; i < 120 && write(c, "x", 1) == 1; ++i)
                        sleep(1);
                } else {
                    const std::string body(bodyBytes, 'A');
                    std::size_t done = 0;
                    while (done < body.size()) {
                        const ssize_t put = write(c, body.data() + done, body.size() - done);
                        if (put <= 0)
                            break;
                        done += static_cast<std::size_t>(put);
                    }
                }
                // Closed only once the other side has read it all.
                shutdown(c, SHUT_WR);
                while (read(c, chunk, sizeof chunk) > 0) {
                }
                close(c);
            }
        }
        close(ready[1]);
        char c;
        m_ok = read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~RegistrationServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
};

} // namespace

// A: runners come from the helper's own records only.
TEST_F(HelperUsersRoot, AProcessNamingAnotherUsersUnitLocksNobodyOut)
{
    // A root process parked with an argument naming a unit of another
    // user's folder, as a helper run stuck on a full pipe shows one.
    const std::string fake = root + "/run/u99999/unit.0123456789abcdef/c.ovpn";
    const pid_t parked = fork();
    if (parked == 0) {
        execl("/bin/sh", "sh", "-c", "while :; do sleep 0.05; done", "sh", "--config", fake.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    holders.push_back(parked);
    for (int i = 0; i < 5000 && readFile("/proc/" + std::to_string(parked) + "/cmdline").find(fake) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    // B ends its own (nothing) while A's tunnel runs: never refused, and A's stays.
    EXPECT_EQ(as(uidB, {"ovStop", "", "down"}).status, 0);
    EXPECT_EQ(runners().size(), 1u);
    // A ends its own tunnel.
    const ChildRun stop = as(uidA, {"ovStop", dev, "down"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_TRUE(runners().empty());
    close(start.outFd);
    close(start.errFd);
}

// B: a caller that keeps the helper in its job cannot stop the helper's children.
TEST_F(HelperUsersRoot, ChildrenLeaveTheJobOfACallerThatLeadsItsProcessGroup)
{
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    ASSERT_FALSE(startTunnel(uidA, &start).empty());
    for (const auto &args : std::vector<std::vector<std::string>>{{"runCommand", "delete", "-net", "0.0.0.0"},
                                                                   {"runCommand", "add", "default", "192.0.2.1"},
                                                                   {"runCommand", "delete", "-net", "0.0.0.0"},
                                                                   {"runCommand", "add", "default", "192.0.2.1"}}) {
        SCOPED_TRACE(printable(args));
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        // The caller leads its own process group (setsid then fails for the
        // helper) and its terminal sends ^Z and friends all the while.
        const auto prepare = [told] {
            for (int s : {SIGTSTP, SIGTTIN, SIGTTOU})
                signal(s, SIG_IGN);
            setpgid(0, 0);
            const pid_t self = getpid();
            (void)!write(told[1], &self, sizeof self);
            alarm(20); // a helper held up for good ends here (SIGALRM)
        };
        std::atomic<bool> done{false};
        std::atomic<pid_t> group{0};
        std::thread terminal([&] {
            pid_t pid = 0;
            if (read(told[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid))
                return;
            group = pid;
            while (!done) {
                for (int s : {SIGTSTP, SIGTTIN, SIGTTOU})
                    kill(-pid, s);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        const ChildRun r = as(uidA, args, {}, prepare);
        done = true;
        close(told[1]);
        terminal.join();
        close(told[0]);
        if (group > 0)
            kill(-group, SIGCONT);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_NE(netns->routes().find("default via 192.0.2.1 dev veth0"), std::string::npos) << netns->routes();
    EXPECT_EQ(as(uidA, {"ovStop", "", "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

// C: routes and DNS only of one's own tunnel.
TEST_F(HelperUsersRoot, RoutesAndDnsBeyondOnesOwnTunnelAreOutOfReach)
{
    ASSERT_TRUE(netns->in({"route", "add", "blackhole", "10.66.0.0/16"}));
    ASSERT_TRUE(netns->in({"route", "add", "10.67.0.0/16", "via", "192.0.2.1"}));
    ASSERT_TRUE(netns->in({"route", "add", "default", "via", "10.32.1.1", "metric", "50"}));
    const std::string resolv = scratch.file("c-resolv.conf");
    const std::string original = "nameserver 192.0.2.53\n";
    ASSERT_TRUE(writeFile(resolv, original, 0644));
    ChildOptions dns;
    if (exists("/etc/resolv.conf"))
        dns.bindOverResolvConf = resolv;
    const std::string routesBefore = netns->routes();

    // Without a tunnel of its own, B touches nothing.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"runCommand", "delete", "-net", "10.66.0.0"}, {"runCommand", "delete", "-net", "10.67.0.0"},
             {"runCommand", "delete", "0.0.0.0"}, {"runCommand", "delete", "-net", "0.0.0.0"}, {"clearRoute"}}) {
        EXPECT_EQ(as(uidB, args).status, ExitRefused) << printable(args);
    }
    EXPECT_EQ(as(uidB, {"setDNS"}, dns).status, ExitRefused);
    EXPECT_EQ(netns->routes(), routesBefore);
    EXPECT_EQ(readFile(resolv), original);

    // With its tunnel, A's runner set to route 10.67.0.0/16 (which had a
    // route before it started: the administrator's) and 10.20.0.0/16: A
    // takes its own lines out, the administrator's stays.
    ASSERT_EQ(configure(uidA, kConfig + "route 10.67.0.0 255.255.0.0 vpn_gateway\n", "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    const ChildRun own67 = as(uidA, {"runCommand", "delete", "-net", "10.67.0.0"});
    EXPECT_EQ(own67.status, 0) << own67.err << netns->routes() << readFile(userFile(uidA, "changes"));
    EXPECT_EQ(as(uidA, {"runCommand", "delete", "-net", "10.67.0.0"}).status, ExitRefused);
    EXPECT_EQ(as(uidA, {"runCommand", "delete", "-net", "10.20.0.0"}).status, 0);
    // Even a network of its record never takes a blackhole route: the
    // delete says so.
    ASSERT_TRUE(writeFile(userFile(uidA, "routes.made"), "10.66.0.0/16\n", 0600));
    EXPECT_EQ(as(uidA, {"runCommand", "delete", "-net", "10.66.0.0"}).status, ExitRefused);
    // clearRoute: only through A's own tunnel, not tun0's 10.32.1.1.
    EXPECT_EQ(as(uidA, {"clearRoute"}).status, 0);
    // All as before but the kernel's route of A's own tunnel device.
    std::string routes;
    std::istringstream lines(netns->routes());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("dev " + dev + " ") == std::string::npos)
            routes += line + "\n";
    }
    EXPECT_EQ(routes, routesBefore);

    // A's DNS, undone after its tunnel is gone.
    ASSERT_EQ(as(uidA, {"setDNS"}, dns).status, 0);
    if (!dns.bindOverResolvConf.empty()) {
        EXPECT_NE(readFile(resolv).find("nameserver 8.8.8.8"), std::string::npos);
    }
    EXPECT_EQ(as(uidA, {"ovStop", "", "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
    EXPECT_EQ(as(uidA, {"deleteDNS"}, dns).status, 0);
    EXPECT_EQ(readFile(resolv), original);
}

// D: the default route comes back when the mover's tunnel ends; H: the
// tunnel runner's interface counts as the caller's tunnel.
TEST_F(HelperUsersRoot, TheDefaultRouteComesBackWhenItsMoversTunnelEnds)
{
    const auto defaultBack = [&] {
        return netns->routes().find("default via 192.0.2.1 dev veth0") != std::string::npos;
    };
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    ASSERT_EQ(as(uidA, {"runCommand", "delete", "-net", "0.0.0.0"}).status, 0);
    ASSERT_EQ(as(uidA, {"runCommand", "add", "-net", "0.0.0.0", "10.9.0.6", "0.0.0.0"}).status, 0);
    ASSERT_FALSE(defaultBack());
    // A's runner dies without ovStop: B's next run puts the route back.
    killRunners();
    close(start.outFd);
    close(start.errFd);
    EXPECT_EQ(as(uidB, {"ovStop", "", "down"}).status, 0);
    EXPECT_TRUE(defaultBack()) << netns->routes();
    EXPECT_FALSE(exists(root + "/run/routes.saved"));

    // At A's ovStop, and the client's own delete and add after it still succeed.
    dev = startTunnel(uidA, &start);
    ASSERT_EQ(as(uidA, {"runCommand", "delete", "-net", "0.0.0.0"}).status, 0);
    ASSERT_EQ(as(uidA, {"runCommand", "add", "-net", "0.0.0.0", "10.9.0.6", "0.0.0.0"}).status, 0);
    EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    EXPECT_TRUE(defaultBack()) << netns->routes();
    EXPECT_EQ(as(uidA, {"runCommand", "delete", "0.0.0.0"}).status, 0);
    EXPECT_EQ(as(uidA, {"runCommand", "add", "default", "192.0.2.1"}).status, 0);
    EXPECT_TRUE(defaultBack()) << netns->routes();
    EXPECT_FALSE(exists(root + "/run/routes.saved"));
    close(start.outFd);
    close(start.errFd);

    // The tunnel runner's interface is A's tunnel as well.
    ASSERT_EQ(startTunnelRunner(uidA, tunnelConfig(uidA, "utun7")).status, 0);
    ASSERT_TRUE(netns->in({"addr", "add", "10.77.0.2/24", "dev", "utun7"}));
    ASSERT_TRUE(netns->in({"link", "set", "utun7", "up"}));
    ASSERT_EQ(as(uidA, {"runCommand", "delete", "-net", "0.0.0.0"}).status, 0);
    const ChildRun moved = as(uidA, {"runCommand", "add", "-net", "0.0.0.0", "10.77.0.2", "0.0.0.0"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(stripRouteSpaces(netns->routes()).find("default dev utun7"), std::string::npos) << netns->routes();
    EXPECT_EQ(as(uidA, {"stop"}).status, 0);
    EXPECT_TRUE(defaultBack()) << netns->routes();
}

// What the helper changed for a tunnel is recorded line by line and undone
// exactly; nothing of it outlives the tunnel.
namespace {

// The lines of a route listing, sorted, trailing spaces dropped.
std::vector<std::string> routeSet(const std::string &listing)
{
    std::vector<std::string> lines;
    std::istringstream in(stripRouteSpaces(listing));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Whether a process holds an exclusive flock on the file (probed without waiting).
bool lockedByOther(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

} // namespace

// A route goes only through the caller's live tunnel; no right to remove a
// network outlives the tunnel that routed it.
TEST_F(HelperUsersRoot, ARouteGoesOnlyThroughTheCallersLiveTunnel)
{
    // A system VPN's TUN (tun0) routes 10.20.0.0/16 already; the helper adds
    // A's runner's own line for it and one for 10.30.0.0/16, which nothing
    // routed before.
    ASSERT_TRUE(netns->in({"route", "add", "10.20.0.0/16", "dev", "tun0", "metric", "300"}));
    ASSERT_TRUE(netns->in({"route", "add", "10.67.0.0/16", "via", "192.0.2.1"})); // the administrator's
    ASSERT_EQ(configure(uidA, kConfig + "route 10.30.0.0 255.255.0.0 vpn_gateway\n", "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    for (const char *net : {"10.20.0.0/16", "10.30.0.0/16"})
        ASSERT_NE(netns->routes().find(std::string(net) + " dev " + dev), std::string::npos) << netns->routes();
    const ChildRun own = as(uidA, {"runCommand", "delete", "-net", "10.20.0.0"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(as(uidA, {"runCommand", "delete", "-net", "10.30.0.0"}).status, 0);
    EXPECT_EQ(as(uidA, {"runCommand", "delete", "-net", "10.67.0.0"}).status, ExitRefused);
    std::string routes = stripRouteSpaces(netns->routes());
    EXPECT_EQ(routes.find("10.20.0.0/16 dev " + dev), std::string::npos) << routes;
    EXPECT_EQ(routes.find("10.30.0.0/16 dev " + dev), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.20.0.0/16 dev tun0 scope link metric 300"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.67.0.0/16 via 192.0.2.1"), std::string::npos) << routes;
    EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
    EXPECT_FALSE(exists(userFile(uidA, "routes.made")));

    // After the tunnel: the administrator's or a system VPN's route to a
    // network A's runner once routed stays, whoever asks.
    const std::vector<std::vector<std::string>> later{{"10.30.0.0/16", "via", "192.0.2.1"},
                                                      {"10.30.0.0/16", "dev", "tun0", "metric", "300"}};
    for (const auto &route : later) {
        SCOPED_TRACE(printable(route));
        std::vector<std::string> add{"route", "add"};
        add.insert(add.end(), route.begin(), route.end());
        ASSERT_TRUE(netns->in(add));
        const std::string before = netns->routes();
        for (uid_t who : {uidA, uidB})
            EXPECT_EQ(as(who, {"runCommand", "delete", "-net", "10.30.0.0"}).status, ExitRefused);
        EXPECT_EQ(netns->routes(), before);
        std::vector<std::string> del{"route", "del"};
        del.insert(del.end(), route.begin(), route.end());
        ASSERT_TRUE(netns->in(del));
    }
}

// A run that starts past its deadline (its own runs queued ahead of it)
// refuses: it never takes a killed tool's silence for "no routes".
TEST_F(HelperRouteRoot, ARunPastItsDeadlineRefusesAndChangesNothing)
{
    holdTunnel("tun0");
    ASSERT_TRUE(netns->in({"route", "add", "10.20.0.0/16", "dev", "tun0"}));
    config.runLimit = std::chrono::milliseconds(0);
    const std::string before = netns->routes();
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"runCommand", "delete", "-net", "0.0.0.0"},
             {"runCommand", "delete", "0.0.0.0"},
             {"runCommand", "delete", "-net", "10.20.0.0"},
             {"runCommand", "add", "-net", "0.0.0.0", "10.8.0.2", "0.0.0.0"},
             {"clearRoute"},
             {"setDNS"}}) {
        const ChildRun run = helper(args);
        EXPECT_EQ(run.status, ExitRefused) << printable(args) << run.err;
    }
    EXPECT_EQ(netns->routes(), before);
}

// Moving the default route saves the whole lines it removes and puts back
// exactly those: a backup gateway's, a system VPN's, with metric, proto and
// onlink; whether the client undoes it or the runner just ends.
TEST_F(HelperRouteRoot, TheDefaultRouteMovePutsBackExactlyTheLinesItRemoved)
{
    ASSERT_TRUE(ip({"-n", netns->name(), "tuntap", "add", "dev", "tun1", "mode", "tun"}));
    ASSERT_TRUE(netns->in({"addr", "add", "10.44.0.2/24", "dev", "tun1"}));
    ASSERT_TRUE(netns->in({"link", "set", "tun1", "up"}));
    ASSERT_TRUE(netns->in({"route", "add", "default", "via", "192.0.2.9", "dev", "veth0", "metric", "300",
                           "proto", "static", "onlink"}));
    ASSERT_TRUE(netns->in({"route", "add", "default", "dev", "tun1", "metric", "50"}));
    ASSERT_TRUE(netns->in({"route", "add", "10.66.0.0/16", "via", "192.0.2.1"}));
    const std::vector<std::string> before = routeSet(netns->routes());

    const struct
    {
        const char *how;
        bool clientUndoes;
    } endings[] = {{"the client's stop sequence", true}, {"the runner just ends", false}};
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.how);
        const pid_t runner = holdTunnel("tun0");
        ChildRun run = helper({"runCommand", "delete", "-net", "0.0.0.0"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(stripRouteSpaces(netns->routes()).find("default"), std::string::npos) << netns->routes();
        run = helper({"runCommand", "add", "-net", "0.0.0.0", "10.8.0.2", "0.0.0.0"});
        ASSERT_EQ(run.status, 0) << run.err;
        if (ending.clientUndoes) {
            EXPECT_EQ(helper({"runCommand", "delete", "0.0.0.0"}).status, 0);
            EXPECT_EQ(helper({"runCommand", "add", "default", "192.0.2.7"}).status, ExitRefused);
            run = helper({"runCommand", "add", "default", "192.0.2.1"});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(helper({"ovStop", "tun0", "down"}).status, 0);
            ASSERT_TRUE(netns->in({"link", "set", "tun0", "up"}));
        } else {
            kill(runner, SIGKILL);
            waitpid(runner, nullptr, 0);
            EXPECT_EQ(helper({"ovStop", "", "down"}).status, 0);
        }
        EXPECT_EQ(routeSet(netns->routes()), before);
    }
}

// DNS: the resolver file's record follows the member whose tunnel is live.
TEST_F(HelperUsersRoot, TheResolverRecordFollowsTheLiveTunnel)
{
    if (!exists("/etc/resolv.conf"))
        GTEST_SKIP() << "needs an /etc/resolv.conf to mount over";
    const std::string mounted = scratch.file("g3-resolv.conf");
    const std::string original = "search lan\nnameserver 192.0.2.53\n";
    writeFile(mounted, original, 0644);
    ChildOptions dns;
    dns.bindOverResolvConf = mounted;
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ASSERT_EQ(configure(uidB, kConfig, "bob\nsecret-b\n").status, 0);

    // A set DNS and ended its tunnel without undoing it; B's tunnel sets it now.
    ChildRun start;
    std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    ASSERT_EQ(as(uidA, {"setDNS"}, dns).status, 0);
    ASSERT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
    dev = startTunnel(uidB, &start);
    ASSERT_FALSE(dev.empty());
    ASSERT_EQ(as(uidB, {"setDNS"}, dns).status, 0);
    const std::string during = readFile(mounted);
    ASSERT_NE(during.find("nameserver 8.8.8.8"), std::string::npos);
    // A cannot undo B's DNS in the middle of B's tunnel; B can.
    EXPECT_EQ(as(uidA, {"deleteDNS"}, dns).status, ExitRefused);
    EXPECT_EQ(readFile(mounted), during);
    const ChildRun own = as(uidB, {"deleteDNS"}, dns);
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(readFile(mounted), original);
    // B sets it again and its tunnel ends: any member may put it back.
    ASSERT_EQ(as(uidB, {"setDNS"}, dns).status, 0);
    ASSERT_EQ(as(uidB, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
    const ChildRun other = as(uidA, {"deleteDNS"}, dns);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(readFile(mounted), original);
}

// DNS per link (a resolved stand-in): deleteDNS reverts only the link the
// caller's live tunnel holds, never a later link with a recorded name.
TEST_F(HelperUsersRoot, DeleteDnsRevertsOnlyTheLinkOfTheCallersLiveTunnel)
{
    const std::string log = root + "/resolvectl.log";
    writeFile(root + "/resolvectl", "#!/bin/sh\necho \"$@\" >> " + log + "\n", 0755);
    ASSERT_TRUE(sh("install -o root -g root -m 0755 " + root + "/resolvectl " + root + "/bin/resolvectl"));
    ASSERT_TRUE(writeFile(root + "/resolved", ""));
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    ASSERT_EQ(as(uidA, {"setDNS"}).status, 0);
    EXPECT_NE(readFile(log).find("dns " + dev + " 8.8.8.8 8.8.4.4"), std::string::npos) << readFile(log);
    ASSERT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
    // A system VPN's link now has the name A's tunnel had.
    ASSERT_TRUE(ip({"-n", netns->name(), "tuntap", "add", "dev", dev, "mode", "tun"}));
    ASSERT_TRUE(netns->in({"link", "set", dev, "up"}));
    for (uid_t who : {uidA, uidB})
        EXPECT_EQ(as(who, {"deleteDNS"}).status, 0);
    EXPECT_EQ(readFile(log).find("revert " + dev), std::string::npos) << readFile(log);
    ASSERT_TRUE(ip({"-n", netns->name(), "link", "del", dev}));

    // While the tunnel runs, its own link is reverted.
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    const std::string again = startTunnel(uidA, &start);
    ASSERT_FALSE(again.empty());
    ASSERT_EQ(as(uidA, {"setDNS"}).status, 0);
    EXPECT_EQ(as(uidA, {"deleteDNS"}).status, 0);
    EXPECT_NE(readFile(log).find("revert " + again), std::string::npos) << readFile(log);
    EXPECT_EQ(as(uidA, {"ovStop", again, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

// The lock: a runner's start is waited for without it, and a member has at
// most one run waiting for it.
TEST_F(HelperUsersRoot, NoMemberKeepsTheOthersWaiting)
{
    // A's runner never opens its tunnel; B's runs go on meanwhile.
    ASSERT_EQ(configure(uidA, kConfig + "# unaddressed\n", "alice\nsecret-a\n").status, 0);
    std::atomic<bool> startEnded{false};
    ChildRun slow;
    std::thread starter([&] {
        slow = as(uidA, {"ovStart"});
        startEnded = true;
    });
    for (int i = 0; i < 5000 && runners().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(runners().empty());
    const ChildRun other = as(uidB, {"ovStop", "", "down"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_FALSE(startEnded.load());
    EXPECT_EQ(as(uidA, {"ovStop", "", "down"}).status, 0);
    starter.join();
    EXPECT_EQ(slow.status, ExitFailed);
    EXPECT_TRUE(runners().empty());

    // With the lock busy, A's second run is refused while its first waits;
    // B's run waits its turn.
    const int lock = open((root + "/run/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ChildRun first, third;
    std::thread waiting([&] { first = as(uidA, {"deleteDNS"}); });
    // A run's start may take seconds on a loaded machine: the steps below
    // need A's first run queued, so wait for it by the clock, not by count.
    const auto queuedWithin = [](const std::string &path) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!lockedByOther(path) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return lockedByOther(path);
    };
    const std::string marker = userFile(uidA, "queued");
    EXPECT_TRUE(queuedWithin(marker));
    const ChildRun second = as(uidA, {"deleteDNS"});
    EXPECT_EQ(second.status, ExitRefused);
    EXPECT_EQ(second.err, "ZKHelper: deleteDNS: another run of yours is waiting\n");
    std::thread waitingB([&] { third = as(uidB, {"deleteDNS"}); });
    EXPECT_TRUE(queuedWithin(userFile(uidB, "queued")));
    close(lock);
    waiting.join();
    waitingB.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(third.status, 0) << third.err;
}

// The tunnel runner's start (a registration the server drips) is waited for
// without the lock too; meanwhile the start counts as its caller's tunnel.
TEST_F(HelperUsersRoot, ATunnelRunnersStartKeepsNobodyWaiting)
{
    RegistrationServer slow(netns->name(), 41000, true, 0);
    ASSERT_TRUE(slow.ok());
    std::string config = tunnelConfig(uidA, "utun7");
    config.replace(config.find("198.51.100.10:51820"), std::strlen("198.51.100.10:51820"), "127.0.0.1:1000");
    config.insert(config.size() - 1, ",\"is_add\":1,\"sign\":\"t0k3n\"");
    std::atomic<bool> startEnded{false};
    ChildRun started;
    std::thread starter([&] {
        started = startTunnelRunner(uidA, config);
        startEnded = true;
    });
    // The start is under way once its run has written its mark.
    for (int i = 0; i < 5000 && !exists(userFile(uidA, "starting")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(exists(userFile(uidA, "starting")));
    const ChildRun other = as(uidB, {"ovStop", "", "down"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_FALSE(startEnded.load());
    const ChildRun refused = configure(uidB, kConfig, "bob\nsecret-b\n");
    EXPECT_EQ(refused.status, ExitRefused) << refused.err;
    EXPECT_NE(refused.err.find("in use by another user (uid " + std::to_string(uidA) + ")"), std::string::npos) << refused.err;
    starter.join();
    EXPECT_EQ(started.status, ExitFailed);
    EXPECT_EQ(configure(uidB, kConfig, "bob\nsecret-b\n").status, 0);
}

// A tunnel runner slow to end (held stopped, so the SIGTERM of its stop
// waits undelivered) is waited for without the lock: another member's run
// completes while the stop still waits, and the stop then ends it.
TEST_F(HelperUsersRoot, ATunnelRunnerSlowToStopKeepsNobodyWaiting)
{
    ASSERT_EQ(startTunnelRunner(uidA, tunnelConfig(uidA, "utun7")).status, 0);
    ASSERT_EQ(tunnelRunners().size(), 1u);
    const pid_t runner = tunnelRunners()[0].pid;
    ASSERT_EQ(kill(runner, SIGSTOP), 0);
    const auto termPending = [runner] {
        const std::string status = readFile("/proc/" + std::to_string(runner) + "/status");
        const auto at = status.find("ShdPnd:\t");
        return at != std::string::npos && (std::stoull(status.substr(at + 8, 16), nullptr, 16) & (1ull << (SIGTERM - 1)));
    };
    std::atomic<bool> stopEnded{false};
    ChildRun stopped;
    std::thread stopper([&] {
        stopped = as(uidA, {"stop"});
        stopEnded = true;
    });
    // The stop is waiting for the runner once its SIGTERM is pending.
    for (int i = 0; i < 20000 && !termPending() && !stopEnded.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(termPending());
    const ChildRun other = as(uidB, {"ovStop", "", "down"});
    EXPECT_EQ(other.status, 0) << other.err;
    // B's run came back while A's stop still waited for its runner.
    EXPECT_FALSE(stopEnded.load());
    // Meanwhile A's tunnel is still A's.
    const ChildRun refused = configure(uidB, kConfig, "bob\nsecret-b\n");
    EXPECT_EQ(refused.status, ExitRefused) << refused.err;
    kill(runner, SIGCONT);
    stopper.join();
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_TRUE(tunnelRunners().empty());
    EXPECT_FALSE(exists(userFile(uidA, "starting")));
    EXPECT_EQ(configure(uidB, kConfig, "bob\nsecret-b\n").status, 0);
}

// A registration the server trickles past its deadline ends the start with
// that reason and leaves no tunnel process; what a server answers reaches
// neither the helper's report nor the log unbounded.
TEST_F(HelperUsersRoot, ARegistrationDrippedPastTheDeadlineLeavesNoTunnelProcess)
{
    const auto withRegistration = [&](const std::string &tun) {
        std::string c = tunnelConfig(uidA, tun);
        c.replace(c.find("198.51.100.10:51820"), std::strlen("198.51.100.10:51820"), "127.0.0.1:1000");
        c.insert(c.size() - 1, ",\"is_add\":1,\"sign\":\"t0k3n\"");
        return c;
    };
    {
        // An answer of 256 KiB at once: the start fails with a short reason
        // and a short log.
        RegistrationServer big(netns->name(), 41000, false, 256 * 1024);
        ASSERT_TRUE(big.ok());
        const ChildRun r = startTunnelRunner(uidA, withRegistration("utun7"));
        EXPECT_EQ(r.status, ExitFailed);
        // The answer is refused at its bound, not read whole.
        EXPECT_NE(r.err.find("verification answer larger than"), std::string::npos) << r.err.substr(0, 200);
        EXPECT_LT(r.err.size(), 2100u);
        // The failed start leaves no log behind (it may hold what the server sent).
        EXPECT_FALSE(exists(userFile(uidA, "tunnel.log")));
    }
    RegistrationServer slow(netns->name(), 41000, true, 0);
    ASSERT_TRUE(slow.ok());
    const auto began = std::chrono::steady_clock::now();
    const ChildRun r = startTunnelRunner(uidA, withRegistration("utun7"));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.status, ExitFailed);
    // The registration's own deadline ends it (a byte a second never lets
    // the client's wait for a read run out), well before the runner's.
    EXPECT_NE(r.err.find("verification request: no answer within 10 s"), std::string::npos) << r.err;
    EXPECT_LT(took, std::chrono::seconds(35));
    // Nothing of it runs on, nothing is recorded, no interface is left.
    EXPECT_TRUE(processesRunning(root + "/bin/ZKProvider").empty());
    EXPECT_FALSE(exists(userFile(uidA, "zkprovider.pid")));
    EXPECT_TRUE(netns->linkFlags("utun7").empty());
    EXPECT_TRUE(tunnelRunners().empty());
}

// F: a tunnel address a hostile server pushes is checked before ovStart answers.
TEST_F(HelperUsersRoot, APushedAddressOutsideThePrivateRangesEndsTheTunnel)
{
    const struct
    {
        const char *line;
        const char *why;
    } rows[] = {
        {"# ifconfig 8.8.8.2/24\n", "8.8.8.2/24, which is not in a private network"},
        {"# ifconfig 10.8.0.9/24\n", "overlaps the network 10.8.0.0/24 of this machine"},
        {"# ifconfig 10.9.0.6 peer 8.8.8.8\n", "the peer address 8.8.8.8/32, which is not in a private network"},
        {"# ifconfig 172.16.0.6/8\n", "not in a private network"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        ASSERT_EQ(configure(uidA, kConfig + row.line, "alice\nsecret-a\n").status, 0);
        const ChildRun r = as(uidA, {"ovStart"});
        EXPECT_EQ(r.status, ExitFailed);
        EXPECT_NE(r.err.find(row.why), std::string::npos) << r.err;
        EXPECT_TRUE(runners().empty());
        EXPECT_EQ(netns->output({"-4", "addr", "show"}).find("8.8.8."), std::string::npos);
        EXPECT_EQ(netns->output({"-4", "addr", "show"}).find("10.8.0.9"), std::string::npos);
    }
    ASSERT_EQ(configure(uidA, kConfig + "# ifconfig 10.9.0.6/24\n", "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    EXPECT_FALSE(dev.empty());
    EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

// G: refusals come before root and never wait on a full pipe; the tunnel
// runner's files go at stop.
TEST_F(HelperUsersRoot, ARefusalNeverWaitsOnAFullPipeAndComesBeforeRoot)
{
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    fcntl(err[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(err[1], block.data(), block.size()) > 0) {
    }
    fcntl(err[1], F_SETFL, 0);
    const std::string binary = root + "/bin/ZKHelper";
    const gid_t g = gid;
    const uid_t u = uidA;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        if (setgroups(1, &g) != 0 || setresgid(g, g, g) != 0 || setresuid(u, u, u) != 0)
            _exit(125);
        execl(binary.c_str(), binary.c_str(), "no-such-word", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    // While it tries to report, it is still the caller's process.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("\nUid:\t");
    if (at != std::string::npos) {
        EXPECT_EQ(status.substr(at + 6, status.find('\t', at + 6) - at - 6), std::to_string(uidA)) << status.substr(at, 40);
    }
    int ended = 0;
    pid_t done = 0;
    for (int i = 0; i < 5000 && (done = waitpid(pid, &ended, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(err[0]);
    ASSERT_EQ(done, pid) << "the helper waited on the full pipe";
    ASSERT_TRUE(WIFEXITED(ended));
    EXPECT_EQ(WEXITSTATUS(ended), ExitRefused);
}

TEST_F(HelperUsersRoot, TheTunnelRunnersOneLogConfigurationAndRecordGoAtStop)
{
    // Any other log name is refused.
    const ChildRun other = startTunnelRunner(uidA, tunnelConfig(uidA, "utun7", userFile(uidA, "other.log")));
    EXPECT_EQ(other.status, ExitFailed);
    EXPECT_FALSE(exists(userFile(uidA, "other.log")));
    ASSERT_EQ(startTunnelRunner(uidA, tunnelConfig(uidA, "utun7")).status, 0);
    EXPECT_TRUE(exists(userFile(uidA, "tunnel.log")));
    ASSERT_TRUE(writeFile(userFile(uidA, "peer_data"), "198.51.100.10:51820  t0k3n", 0600));
    ASSERT_EQ(as(uidA, {"stop"}).status, 0);
    for (const char *name : {"zk.conf", "tunnel.log", "peer_data", "zkprovider.pid"})
        EXPECT_FALSE(exists(userFile(uidA, name))) << name;
}

// A start that fails leaves nothing of the configuration (private key,
// registration token), the log or a registration record behind, whatever
// made it fail; what another member has is not touched.
TEST_F(HelperUsersRoot, AFailedStartRemovesWhatStopRemoves)
{
    ASSERT_EQ(startTunnelRunner(uidB, tunnelConfig(uidB, "utun8")).status, 0);
    ASSERT_EQ(as(uidB, {"stop"}).status, 0);
    ASSERT_TRUE(writeFile(userFile(uidB, "zk.conf"), tunnelConfig(uidB, "utun8"), 0600));
    const std::string good = tunnelConfig(uidA, "utun7");
    const struct
    {
        const char *name;
        std::string config;
    } rows[] = {
        {"unknown key", good.substr(0, good.size() - 1) + ",\"is_iOS\":1}"},
        {"other log", tunnelConfig(uidA, "utun7", userFile(uidA, "other.log"))},
        {"not JSON", "{\"own_private\":"},
        // Registration refused (nobody listens): the runner had written its log.
        {"registration refused", [&] {
             std::string c = good;
             c.replace(c.find("198.51.100.10:51820"), std::strlen("198.51.100.10:51820"), "127.0.0.1:1000");
             c.insert(c.size() - 1, ",\"is_add\":1,\"sign\":\"t0k3n\"");
             return c;
         }()},
    };
    ASSERT_EQ(as(uidA, {"stop"}).status, 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // What an earlier tunnel left (its log and registration record).
        ASSERT_TRUE(writeFile(userFile(uidA, "tunnel.log"), "earlier\n", 0600));
        ASSERT_TRUE(writeFile(userFile(uidA, "peer_data"), "198.51.100.10:51820  t0k3n", 0600));
        const ChildRun r = startTunnelRunner(uidA, row.config);
        EXPECT_EQ(r.status, ExitFailed) << r.err;
        for (const char *name : {"zk.conf", "tunnel.log", "peer_data", "zkprovider.pid"})
            EXPECT_FALSE(exists(userFile(uidA, name))) << name;
        EXPECT_TRUE(tunnelRunners().empty());
    }
    EXPECT_TRUE(exists(userFile(uidB, "zk.conf")));
}

// Whoever runs the helper first, the folders and files it makes before it
// takes root rights in full belong to root and root's group.
TEST_F(HelperUsersRoot, TheFirstCallerGivesTheRuntimeFoldersNoGroup)
{
    ASSERT_FALSE(exists(root + "/run"));
    EXPECT_EQ(as(uidA, {"no-such-word"}).status, ExitRefused);
    ASSERT_EQ(as(uidA, {"deleteDNS"}).status, 0);
    for (const std::string &path : {root + "/run", root + "/run/slots", root + "/run/slots/u" + std::to_string(uidA) + ".0",
                                    root + "/run/" + HelperConfig::userFolderName(uidA)}) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_gid, 0u) << path;
        EXPECT_EQ(st.st_mode & 077, 0u) << path;
    }
}

// The machine of the address tables: a private LAN (192.168.77.0/24 and
// fd77::/64 on veth0) besides the namespace's own networks, an
// administrator's routed 10.99.0.0/16 through the LAN's router, a route
// through an on-link gateway 10.66.0.1 that no interface network holds,
// and a resolver 10.53.0.53 reached through the default route.
class HelperAddressRoot : public HelperUsersRoot
{
protected:
    void SetUp() override
    {
        HelperUsersRoot::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const std::vector<std::string> &step :
             std::vector<std::vector<std::string>>{{"addr", "add", "192.168.77.2/24", "dev", "veth0"},
                                                   {"-6", "addr", "add", "fd77::2/64", "dev", "veth0", "nodad"},
                                                   {"route", "add", "10.99.0.0/16", "via", "192.168.77.1"},
                                                   {"route", "add", "10.44.0.0/16", "via", "10.66.0.1", "dev", "veth0",
                                                    "onlink"}})
            ASSERT_TRUE(netns->in(step)) << joined(step);
        ASSERT_TRUE(writeFile(resolvConf.file("resolv.conf"), "nameserver 10.53.0.53\n", 0644));
        resolverBound.bindOverResolvConf = resolvConf.file("resolv.conf");
    }
    // The tunnel runner's configuration with allow_ip.
    std::string withAddress(uid_t uid, const std::string &tun, const std::string &allow) const
    {
        std::string c = tunnelConfig(uid, tun);
        c.insert(c.size() - 1, ",\"allow_ip\":\"" + allow + "\"");
        return c;
    }
    std::string addresses() const { return netns->output({"addr", "show"}); }
    // Whether the runner whose output start kept open ends: its output
    // reaches its end (it exits) and no live runner is recorded. Closes the
    // output.
    bool runnerEnded(ChildRun &start)
    {
        std::string rest;
        const bool closed = readToEnd(start.outFd, &rest, std::chrono::seconds(30));
        close(start.outFd);
        close(start.errFd);
        EXPECT_TRUE(closed) << rest;
        return gone([this] { return runners().empty(); }) && closed;
    }
    // Whether ended() comes true within a bound (30 s) well past any
    // runner's grace, reaping exited children meanwhile.
    template<class Ended>
    static bool gone(const Ended &ended)
    {
        for (int i = 0; i < 6000; ++i) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            if (ended())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A file of /proc/sys/net as the namespace has it ("" when missing).
    std::string netSetting(const std::string &path) const
    {
        const CommandResult r = ProcessRunner::runCommand("/bin/ip", {"netns", "exec", netns->name(), "cat", path});
        return r.succeeded() && !r.output.empty() ? r.output.front() : std::string();
    }
    // The namespace's count of router advertisements received.
    long routerAdvertisementsReceived() const
    {
        const CommandResult r =
            ProcessRunner::runCommand("/bin/ip", {"netns", "exec", netns->name(), "cat", "/proc/net/snmp6"});
        for (const std::string &line : r.output) {
            std::istringstream words(line);
            std::string name;
            long value = 0;
            if (words >> name >> value && name == "Icmp6InRouterAdvertisements")
                return value;
        }
        return -1;
    }
    std::string shell(const std::string &line) const
    {
        return ProcessRunner::runCommand("/bin/sh", {"-c", line + " 2>&1"}).rawOutput;
    }

    // Debian's OpenVPN as a member's server, in a namespace of its own that
    // holds the other end of the namespace's veth pair (at the gateway
    // address 192.0.2.1, and at 198.51.100.10, which the namespace reaches
    // through that gateway; it listens on local): IPv4 10.9.0.0/24, IPv6 fd09::/64, its own device
    // tun0, the member's addresses from the client-config file ccd. The
    // member's runner is Debian's OpenVPN too.
    struct RealServer
    {
        std::string ns;
        pid_t pid = -1;
        ScratchDir keys;
        std::string ccd, log, slow;
        std::string client; // the member's configuration for this server
        ~RealServer()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            if (!ns.empty())
                ip({"netns", "del", ns});
        }
        bool in(const std::vector<std::string> &step) const
        {
            std::vector<std::string> all{"-n", ns};
            all.insert(all.end(), step.begin(), step.end());
            return ip(all);
        }
    };
    static bool haveRealOpenVpn()
    {
        return exists("/usr/sbin/openvpn") && exists("/usr/bin/openssl");
    }
    void startRealServer(std::unique_ptr<RealServer> &server, const std::string &local = "192.0.2.1")
    {
        ASSERT_TRUE(sh("install -o root -g root -m 0755 /usr/sbin/openvpn " + root + "/bin/openvpn"));
        server = std::make_unique<RealServer>();
        RealServer &s = *server;
        s.ns = netns->name() + "s";
        ASSERT_TRUE(ip({"netns", "add", s.ns}));
        ASSERT_TRUE(netns->in({"link", "set", "veth1", "netns", s.ns}));
        for (const std::vector<std::string> &step :
             std::vector<std::vector<std::string>>{{"link", "set", "lo", "up"},
                                                   {"addr", "add", "192.0.2.1/24", "dev", "veth1"},
                                                   {"addr", "add", "198.51.100.10/32", "dev", "lo"},
                                                   {"link", "set", "veth1", "up"}})
            ASSERT_TRUE(s.in(step)) << joined(step);
        const std::string k = s.keys.path();
        ASSERT_TRUE(writeFile(k + "/server.ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                                 "extendedKeyUsage=serverAuth\n"));
        ASSERT_TRUE(sh("cd " + k + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
                       " -out ca.crt -days 2 -subj /CN=vhtest-ca 2>/dev/null"
                       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
                       " -out server.csr -subj /CN=vhtest-server 2>/dev/null"
                       " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
                       " -extfile server.ext 2>/dev/null && /usr/sbin/openvpn --genkey secret ta.key"));
        // The server answers a member's credentials after two seconds while
        // the file "slow" is there: a wide opening window.
        s.slow = k + "/slow";
        writeScript(k + "/check.sh", "#!/bin/sh\n[ -e " + s.slow + " ] && sleep 2\nexit 0\n");
        ASSERT_EQ(mkdir((k + "/ccd").c_str(), 0755), 0);
        s.ccd = k + "/ccd/alice";
        s.log = k + "/server.log";
        ASSERT_TRUE(writeFile(s.ccd, ""));
        const std::string serverNs = s.ns, log = s.log;
        s.pid = fork();
        if (s.pid == 0) {
            const int nsFd = open(("/run/netns/" + serverNs).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0)
                _exit(120);
            execl("/usr/sbin/openvpn", "openvpn", "--dev", "tun0", "--dev-type", "tun", "--proto", "udp", "--port", "1194",
                  "--local", local.c_str(), "--server", "10.9.0.0", "255.255.255.0", "--topology", "subnet",
                  "--server-ipv6", "fd09::/64", "--ca", (k + "/ca.crt").c_str(), "--cert", (k + "/server.crt").c_str(),
                  "--key", (k + "/server.key").c_str(), "--dh", "none", "--tls-auth", (k + "/ta.key").c_str(), "0",
                  "--verify-client-cert", "none", "--script-security", "2", "--auth-user-pass-verify",
                  (k + "/check.sh").c_str(), "via-file", "--username-as-common-name", "--client-config-dir",
                  (k + "/ccd").c_str(), "--keepalive", "2", "10", "--verb", "3", "--log", log.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 2000 && readFile(log).find("Initialization Sequence Completed") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(readFile(log).find("Initialization Sequence Completed"), std::string::npos) << readFile(log);
        s.client = "client\ndev tun\nproto udp\nremote " + local + " 1194\nnobind\nremote-cert-tls server\n"
                   "disable-dco\nverb 3\n<ca>\n"
            + readFile(k + "/ca.crt") + "</ca>\nkey-direction 1\n<tls-auth>\n" + readFile(k + "/ta.key") + "</tls-auth>\n";
    }

    ScratchDir resolvConf;
    ChildOptions resolverBound;
};

// Follows, from a thread of its own inside a network namespace, when an
// address first shows on any interface and when it is gone again (every
// millisecond).
class AddressTimer
{
public:
    using Clock = std::chrono::steady_clock;
    AddressTimer(const std::string &netnsName, const std::string &address)
    {
        m_thread = std::thread([this, netnsName, address] {
            const int nsFd = open(("/run/netns/" + netnsName).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0)
                return;
            close(nsFd);
            while (!m_stop) {
                ifaddrs *list = nullptr;
                bool there = false;
                if (getifaddrs(&list) == 0) {
                    for (ifaddrs *a = list; a; a = a->ifa_next) {
                        char text[INET6_ADDRSTRLEN] = {};
                        if (!a->ifa_addr)
                            continue;
                        if (a->ifa_addr->sa_family == AF_INET)
                            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
                        else if (a->ifa_addr->sa_family == AF_INET6)
                            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr, text, sizeof text);
                        there = there || address == text;
                    }
                    freeifaddrs(list);
                }
                const auto now = Clock::now();
                if (there && !seen)
                    seen = now;
                if (!there && seen && !gone)
                    gone = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~AddressTimer() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // How long the address stood (nothing when it never showed or stays).
    std::optional<std::chrono::milliseconds> stood() const
    {
        if (!seen || !gone)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*gone - *seen);
    }
    std::optional<Clock::time_point> seen, gone;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sends router advertisements from inside a namespace, out of its device
// dev from the link-local address source, to each destination: a default
// router (lifetime 1800 s) and the on-link prefix 2000::/3, or with
// autoconf the prefix 2001:db8:77::/64 to make addresses from. True when
// every one was sent.
bool sendRouterAdvertisements(const std::string &netnsName, const std::string &dev, const std::string &source,
                              const std::vector<std::string> &destinations, bool autoconf = false)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int nsFd = open(("/run/netns/" + netnsName).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0)
            _exit(120);
        const int s = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
        const int hops = 255;
        const unsigned index = if_nametoindex(dev.c_str());
        sockaddr_in6 from{};
        from.sin6_family = AF_INET6;
        from.sin6_scope_id = index;
        if (s < 0 || index == 0 || inet_pton(AF_INET6, source.c_str(), &from.sin6_addr) != 1
            || setsockopt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) != 0
            || setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0
            || setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0
            || setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, dev.c_str(), static_cast<socklen_t>(dev.size())) != 0
            || bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0)
            _exit(121);
        std::uint8_t ra[16 + 32] = {};
        ra[0] = 134;    // router advertisement (the kernel fills in the checksum)
        ra[4] = 64;     // current hop limit
        ra[6] = 0x07;   // router lifetime 1800 s
        ra[7] = 0x08;
        const auto prefix = [&ra](std::size_t at, const char *text, std::uint8_t length, std::uint8_t flags) {
            ra[at] = 3; // prefix information
            ra[at + 1] = 4;
            ra[at + 2] = length;
            ra[at + 3] = flags;
            const std::uint8_t lifetimes[8] = {0x00, 0x01, 0x51, 0x80, 0x00, 0x00, 0x38, 0x40}; // 86400 s, 14400 s
            std::memcpy(ra + at + 4, lifetimes, sizeof lifetimes);
            inet_pton(AF_INET6, text, ra + at + 16);
        };
        if (autoconf)
            prefix(16, "2001:db8:77::", 64, 0xC0); // on-link, make an address
        else
            prefix(16, "2000::", 3, 0x80); // on-link
        for (const std::string &d : destinations) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_scope_id = index;
            if (inet_pton(AF_INET6, d.c_str(), &to.sin6_addr) != 1
                || sendto(s, ra, sizeof ra, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) != static_cast<ssize_t>(sizeof ra))
                _exit(122);
        }
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a member's tunnel runner configuration may give the tunnel: the
// helper refuses every address of the table before it writes the
// configuration, and the runner refuses it again itself.
TEST_F(HelperAddressRoot, TheTunnelRunnersAddressKeepsToTheRule)
{
    const struct
    {
        const char *allow;
        const char *why;
    } rows[] = {
        {"198.18.0.1/32", "198.18.0.1/32, which is not in a private network"},
        {"8.8.8.2/24", "8.8.8.2/24, which is not in a private network"},
        {"192.168.77.130/25", "overlaps the network 192.168.77.0/24 of this machine"},
        {"128.0.0.1/1", "128.0.0.1/1, which is not in a private network"},
        {"10.53.0.1/24", "holds the resolver 10.53.0.53/32 of this machine"},
        {"10.66.0.9/24", "holds the gateway 10.66.0.1/32 of this machine"},
        {"10.99.5.2/24", "overlaps the routed network 10.99.0.0/16 of this machine"},
        {"10.44.3.1/24", "overlaps the routed network 10.44.0.0/16 of this machine"},
        {"127.0.0.1/8", "127.0.0.1/8, which is not in a private network"},
        {"10.8.0.9/24", "overlaps the network 10.8.0.0/24 of this machine"},
        {"10.0.0.1/8", "overlaps the network 10.8.0.0/24 of this machine"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.allow);
        ChildOptions o = resolverBound;
        o.input = InputFrames::encode({withAddress(uidA, "utun7", row.allow)});
        const ChildRun r = as(uidA, {"start"}, o);
        EXPECT_EQ(r.status, ExitRefused) << r.err;
        EXPECT_NE(r.err.find(row.why), std::string::npos) << r.err;
        EXPECT_FALSE(exists(userFile(uidA, "zk.conf")));
        EXPECT_TRUE(tunnelRunners().empty());
        EXPECT_TRUE(netns->linkFlags("utun7").empty());
    }

    // The runner itself, given such a configuration directly as root.
    const std::string folder = root + "/direct";
    ASSERT_TRUE(sh("install -d -m 0700 " + folder));
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("runner ") + row.allow);
        std::string c = withAddress(uidA, "utun6", row.allow);
        c.replace(c.find(userFile(uidA, "tunnel.log")), userFile(uidA, "tunnel.log").size(), folder + "/tunnel.log");
        ASSERT_TRUE(writeFile(folder + "/zk.conf", c, 0600));
        ChildOptions o = resolverBound;
        o.netns = netns->name();
        const std::string runner = root + "/bin/ZKProvider";
        const std::string conf = folder + "/zk.conf";
        const ChildRun r = runInChild(
            [runner, conf] {
                execl(runner.c_str(), runner.c_str(), "start", "-d", conf.c_str(), static_cast<char *>(nullptr));
                return 127;
            },
            o);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(row.why), std::string::npos) << r.err;
        EXPECT_TRUE(netns->linkFlags("utun6").empty());
        EXPECT_FALSE(exists(folder + "/zkprovider.pid"));
    }

    // An honest private address the machine has no use for.
    ChildOptions o = resolverBound;
    o.input = InputFrames::encode({withAddress(uidA, "utun7", "10.77.0.2/24")});
    const ChildRun r = as(uidA, {"start"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(addresses().find("inet 10.77.0.2/24"), std::string::npos) << addresses();
    // Its interface takes no router advertisement.
    EXPECT_EQ(netSetting("/proc/sys/net/ipv6/conf/utun7/accept_ra"), "0");
    EXPECT_EQ(netSetting("/proc/sys/net/ipv6/conf/utun7/autoconf"), "0");
    EXPECT_EQ(as(uidA, {"stop"}).status, 0);
}

// A tunnel the tunnel runner holds keeps to the rule for its whole life as
// well: when the machine changes under it (a route over its network, an
// interface taking a network that overlaps its address, a gateway in it),
// the runner is ended and its address goes with it; changes that leave its
// network alone let it run on.
TEST_F(HelperAddressRoot, TheTunnelRunnersAddressKeepsToTheRuleForItsWholeLife)
{
    const struct
    {
        const char *name;
        const char *allow;
        std::vector<std::string> step; // what the machine does once the tunnel runs
    } rows[] = {
        {"a route over the tunnel's network", "10.77.0.2/24", {"route", "add", "10.77.0.0/16", "via", "192.168.77.1"}},
        {"a route inside the tunnel's network", "10.77.0.2/16", {"route", "add", "10.77.9.0/24", "via", "192.168.77.1"}},
        {"an interface taking an overlapping network", "10.77.0.2/24", {"addr", "add", "10.77.0.9/16", "dev", "veth0"}},
        {"a route to the tunnel's address in another table", "10.77.0.2/24",
         {"route", "add", "10.77.0.2/32", "via", "192.168.77.1", "table", "77"}},
        {"a gateway inside the tunnel's network", "10.77.0.2/24",
         {"route", "add", "10.55.0.0/16", "via", "10.77.0.9", "dev", "veth0", "onlink"}},
        {"an IPv6 route of the machine's through the tunnel", "10.77.0.2/24",
         {"-6", "route", "add", "2000::/3", "dev", "utun7"}},
        {"an IPv4 route of the machine's through the tunnel", "10.77.0.2/24",
         {"route", "add", "10.123.0.0/16", "dev", "utun7"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ChildOptions o = resolverBound;
        o.input = InputFrames::encode({withAddress(uidA, "utun7", row.allow)});
        const ChildRun r = as(uidA, {"start"}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(tunnelRunners().size(), 1u);
        ASSERT_TRUE(netns->in(row.step)) << joined(row.step);
        EXPECT_TRUE(gone([this] { return tunnelRunners().empty(); }));
        EXPECT_TRUE(netns->linkFlags("utun7").empty()) << addresses();
        std::vector<std::string> undo = row.step;
        *std::find(undo.begin(), undo.end(), "add") = "del";
        netns->in(undo);
        as(uidA, {"stop"});
    }

    // An honest tunnel runs on through changes of the machine that leave its
    // network alone, and through another member's run.
    ChildOptions o = resolverBound;
    o.input = InputFrames::encode({withAddress(uidA, "utun7", "10.77.0.2/24")});
    const ChildRun r = as(uidA, {"start"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto live = tunnelRunners();
    ASSERT_EQ(live.size(), 1u);
    ASSERT_TRUE(netns->in({"route", "add", "10.98.0.0/16", "via", "192.168.77.1"}));
    ASSERT_TRUE(netns->in({"addr", "add", "10.97.0.1/24", "dev", "veth0"}));
    EXPECT_EQ(as(uidB, {"deleteDNS"}).status, 0);
    ASSERT_EQ(tunnelRunners().size(), 1u);
    EXPECT_EQ(tunnelRunners().front().pid, live.front().pid);
    EXPECT_NE(addresses().find("inet 10.77.0.2/24"), std::string::npos) << addresses();
    EXPECT_EQ(as(uidA, {"stop"}).status, 0);
    EXPECT_TRUE(tunnelRunners().empty());
}

// The address an OpenVPN server gives the tunnel keeps to the rule for the
// runner's whole life, IPv4 and IPv6: at the start, after a reconnect, and
// when the machine changes under it. A runner that breaks it is ended and
// its addresses go with it.
TEST_F(HelperAddressRoot, APushedAddressKeepsToTheRuleForTheRunnersWholeLife)
{
    const struct
    {
        const char *name;
        std::string lines;                   // what the server pushes (the stand-in's lines)
        std::vector<std::string> afterStart; // ip steps of the machine once the tunnel runs
        const char *gone;                    // an address that must not stay
    } rows[] = {
        {"IPv6 outside the private ranges", "# ifconfig6 2600::2/64\n", {}, "2600::2"},
        {"IPv6 half the LAN's /64", "# ifconfig6 fd77::8000:0:0:2/65\n", {}, "fd77::8000:0:0:2"},
        {"a /24 inside a routed network", "# ifconfig 10.99.5.2/24\n", {}, "10.99.5.2"},
        {"the helper's DNS servers after a reconnect", "# reconnect-ifconfig 8.8.8.2/24\n", {"reconnect"}, "8.8.8.2"},
        {"half the LAN's /64 after a reconnect", "# reconnect-ifconfig6 fd77::8000:0:0:9/65\n", {"reconnect"},
         "fd77::8000:0:0:9"},
        {"a route over the tunnel's network added later", "",
         {"route", "add", "10.9.0.0/16", "via", "192.168.77.1"}, "10.9.0.6"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(configure(uidA, kConfig + "# ifconfig 10.9.0.6/24\n" + row.lines, "alice\nsecret-a\n").status, 0);
        ChildOptions keep = resolverBound;
        keep.keepOutputOpen = true;
        ChildRun start = as(uidA, {"ovStart"}, keep);
        if (start.status == 0 && !row.afterStart.empty()) {
            // Open with an address that keeps to the rule; what breaks it
            // comes later and ends it then.
            readUntil(start.outFd, "Initialization Sequence Completed", std::chrono::seconds(5));
            const std::vector<pid_t> live = runners();
            ASSERT_EQ(live.size(), 1u);
            if (row.afterStart == std::vector<std::string>{"reconnect"})
                kill(live.front(), SIGUSR1);
            else
                ASSERT_TRUE(netns->in(row.afterStart));
        } else if (start.status != 0) {
            EXPECT_EQ(start.status, ExitFailed) << start.err;
        }
        // The runner ends and its addresses go.
        EXPECT_TRUE(runnerEnded(start));
        EXPECT_EQ(addresses().find(row.gone), std::string::npos) << addresses();
        if (!row.afterStart.empty() && row.afterStart.front() == "route") {
            std::vector<std::string> undo = row.afterStart;
            undo[1] = "del";
            netns->in(undo);
        }
        as(uidA, {"ovStop", "", "down"});
    }

    // An honest tunnel runs on through a reconnect and changes of the machine
    // that leave its networks alone.
    ASSERT_EQ(configure(uidA,
                        kConfig + "# ifconfig 10.9.0.6/24\n# ifconfig6 fd09::6/64\n# reconnect-ifconfig 10.9.0.7/24\n",
                        "alice\nsecret-a\n")
                  .status,
              0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    ASSERT_TRUE(netns->in({"route", "add", "10.98.0.0/16", "via", "192.168.77.1"}));
    const std::vector<pid_t> live = runners();
    ASSERT_EQ(live.size(), 1u);
    kill(live.front(), SIGUSR1);
    const std::string after = readUntil(start.outFd, "Initialization Sequence Completed", std::chrono::seconds(5));
    EXPECT_NE(after.find("10.9.0.7/24"), std::string::npos) << after;
    // Another member's run (a locked run) sees the honest tunnel as it is.
    EXPECT_EQ(as(uidB, {"deleteDNS"}).status, 0);
    EXPECT_EQ(runners(), live);
    EXPECT_NE(addresses().find("inet 10.9.0.7/24"), std::string::npos) << addresses();
    EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

// The same with Debian's OpenVPN on both ends: a server in a namespace of its
// own gives the member's tunnel an honest address first, and what a hostile
// server pushes after a reconnect (SIGUSR1) or beside it (IPv6) ends the
// tunnel. The refused address is taken off at once, before the runner ends:
// also when the configuration has the runner send the server an exit
// notification first (explicit-exit-notify, seconds that a server can fill
// with a new cycle).
TEST_F(HelperAddressRoot, ARealServersPushKeepsToTheRuleThroughReconnects)
{
    if (!haveRealOpenVpn())
        GTEST_SKIP() << "Debian's openvpn and openssl are not installed";
    std::unique_ptr<RealServer> server;
    ASSERT_NO_FATAL_FAILURE(startRealServer(server));
    const struct
    {
        const char *name;
        std::string first;  // what the server gives at the first connection
        std::string second; // after the reconnect ("" : no reconnect)
        const char *gone;
    } rows[] = {
        {"the helper's DNS servers after a reconnect", "ifconfig-push 10.9.0.6 255.255.255.0\n",
         "ifconfig-push 8.8.8.2 255.255.255.0\n", "8.8.8.2"},
        {"half the LAN's /64 after a reconnect", "ifconfig-push 10.9.0.6 255.255.255.0\n",
         "ifconfig-push 10.9.0.6 255.255.255.0\nifconfig-ipv6-push fd77::8000:0:0:2/65 fd09::1\n", "fd77::8000:0:0:2"},
        {"IPv6 outside the private ranges", "ifconfig-ipv6-push 2600::2/64 fd09::1\n", "", "2600::2"},
    };
    // Far below the runner's grace (SIGKILL after it): the address goes
    // before the runner does.
    const auto bound = std::chrono::milliseconds(500);
    for (const std::string exitNotify : {"", "explicit-exit-notify 100\n"}) {
        for (const auto &row : rows) {
            SCOPED_TRACE(row.name + std::string(exitNotify.empty() ? "" : ", with explicit-exit-notify"));
            ASSERT_TRUE(writeFile(server->ccd, row.first));
            ASSERT_EQ(configure(uidA, server->client + exitNotify, "alice\nsecret-a\n").status, 0);
            ChildOptions keep = resolverBound;
            keep.keepOutputOpen = true;
            std::optional<AddressTimer> timer;
            if (row.second.empty())
                timer.emplace(netns->name(), row.gone);
            ChildRun start = as(uidA, {"ovStart"}, keep);
            if (start.status == 0 && !row.second.empty()) {
                const std::string first =
                    readUntil(start.outFd, "Initialization Sequence Completed", std::chrono::seconds(20));
                ASSERT_NE(first.find("Initialization Sequence Completed"), std::string::npos) << first;
                const std::vector<pid_t> live = runners();
                ASSERT_EQ(live.size(), 1u);
                ASSERT_TRUE(writeFile(server->ccd, row.second));
                timer.emplace(netns->name(), row.gone);
                kill(live.front(), SIGUSR1);
            }
            EXPECT_TRUE(runnerEnded(start));
            timer->stop();
            EXPECT_EQ(addresses().find(row.gone), std::string::npos) << addresses();
            EXPECT_TRUE(!timer->seen || timer->stood()) << "the address stayed";
            if (const auto stood = timer->stood()) {
                EXPECT_LT(stood->count(), bound.count()) << "the refused address stood " << stood->count() << " ms";
            }
            as(uidA, {"ovStop", "", "down"});
        }
    }

    // An honest server's tunnel runs on through a reconnect, its own route
    // keeping private networks outside the tunnel included, and its route
    // into the tunnel back once the reconnect has taken it with the address.
    ASSERT_TRUE(writeFile(server->ccd, "ifconfig-push 10.9.0.6 255.255.255.0\nifconfig-ipv6-push fd09::6/64 fd09::1\n"));
    ASSERT_EQ(configure(uidA, "route 10.0.0.0 255.0.0.0 net_gateway\nroute 10.20.0.0 255.255.0.0 vpn_gateway\n" + server->client,
                        "alice\nsecret-a\n")
                  .status,
              0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty()) << lastOutput;
    const std::vector<pid_t> live = runners();
    ASSERT_EQ(live.size(), 1u);
    ASSERT_TRUE(writeFile(server->ccd, "ifconfig-push 10.9.0.7 255.255.255.0\n"));
    kill(live.front(), SIGUSR1);
    const std::string after = readUntil(start.outFd, "Initialization Sequence Completed", std::chrono::seconds(20));
    EXPECT_NE(after.find("10.9.0.7/24"), std::string::npos) << after;
    EXPECT_NE(netns->routes().find("10.0.0.0/8 via 192.0.2.1"), std::string::npos) << netns->routes();
    const std::string intoTunnel = "10.20.0.0/16 dev " + dev + " proto " + kOwnRouteProtocol + " scope link";
    EXPECT_TRUE(gone([&] { return netns->routes().find(intoTunnel) != std::string::npos; })) << netns->routes();
    EXPECT_EQ(as(uidB, {"deleteDNS"}).status, 0);
    EXPECT_EQ(runners(), live);
    EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}

// What of a reading shows link half way through a change of its addresses:
// a route without its address, or an address (not link-local) without the
// route of its network.
std::vector<std::string> halvesOn(const addressrule::MachineState &machine, const std::string &link)
{
    std::vector<std::string> halves;
    const std::string stray = addressrule::AddressRule::linkRouteProblem(link, machine, {});
    if (!stray.empty())
        halves.push_back(stray);
    for (const auto &a : machine.addresses) {
        if (a.link != link || (a.net.v6 && a.net.bytes[0] == 0xFE))
            continue;
        addressrule::IpNet network = a.net;
        const int size = network.v6 ? 16 : 4;
        for (int i = 0; i < size; ++i) {
            const int keep = std::clamp(network.prefix - i * 8, 0, 8);
            network.bytes[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(keep == 0 ? 0 : 0xFF << (8 - keep));
        }
        if (std::none_of(machine.linkRoutes.begin(), machine.linkRoutes.end(),
                         [&](const auto &r) { return r.link == link && r.net == network; }))
            halves.push_back("the address " + a.net.text() + " without the route of its network");
    }
    return halves;
}

// Enters the network namespace name from the calling thread; false when it cannot.
bool enterNetns(const std::string &name)
{
    const int nsFd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0;
    if (nsFd >= 0)
        close(nsFd);
    return entered;
}

// Starts argv inside the namespace as the leader of a process group of its
// own (so that killing the group ends whatever it started).
pid_t startInNetns(const std::string &netnsName, const std::vector<std::string> &argv)
{
    std::vector<std::string> all{"/bin/ip", "netns", "exec", netnsName};
    all.insert(all.end(), argv.begin(), argv.end());
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        std::vector<char *> args;
        for (std::string &a : all)
            args.push_back(a.data());
        args.push_back(nullptr);
        execv(args.front(), args.data());
        _exit(127);
    }
    return pid;
}

// A reading of the machine is of one moment, also while a link's addresses
// come and go (an OpenVPN runner's reconnect: the address of each
// connection, IPv4 and IPv6, with the route of its network): no reading
// shows the route of a network without its address, or the address without
// its route. A watcher that read such a half would end an honest tunnel.
TEST_F(HelperRoot, AReadingOfTheMachineIsOfOneMomentWhileAddressesComeAndGo)
{
    ASSERT_TRUE(netns->in({"link", "add", "vhchurn", "type", "veth", "peer", "name", "vhchurn1"}));
    ASSERT_TRUE(netns->in({"link", "set", "vhchurn1", "up"}));
    ASSERT_TRUE(netns->in({"link", "set", "vhchurn", "up"}));
    const std::string script = "i=0; while [ $i -lt 40 ]; do"
                               " ip addr add 10.9.0.6/24 dev vhchurn && ip -6 addr add fd09::6/64 dev vhchurn nodad"
                               " && ip addr del 10.9.0.6/24 dev vhchurn && ip -6 addr del fd09::6/64 dev vhchurn"
                               " || exit 1; i=$((i+1)); done";
    const pid_t churn = fork();
    if (churn == 0) {
        execl("/bin/ip", "ip", "netns", "exec", netns->name().c_str(), "/bin/sh", "-c", script.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(churn, 0);
    std::atomic<bool> done{false};
    int readings = 0;
    std::vector<std::string> halves, failures;
    std::thread reader([&] {
        const int nsFd = open(("/run/netns/" + netns->name()).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
            failures.push_back("cannot enter the namespace");
            return;
        }
        close(nsFd);
        while (!done) {
            std::string why;
            const auto machine = addressrule::AddressRule::readMachine({}, &why);
            if (!machine) {
                failures.push_back(why);
                continue;
            }
            ++readings;
            for (std::string &half : halvesOn(*machine, "vhchurn"))
                halves.push_back(std::move(half));
        }
    });
    int status = -1;
    waitpid(churn, &status, 0);
    done = true;
    reader.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the addresses could not be changed";
    EXPECT_GT(readings, 0);
    EXPECT_TRUE(failures.empty()) << failures.size() << " readings failed, the first: " << failures.front();
    EXPECT_TRUE(halves.empty()) << halves.size() << " of " << readings << " readings were halves, the first: "
                                << halves.front();
}

// The routes 172.16.0.0/24, 172.16.1.0/24, ... of a batch for "ip -batch",
// through the gateway 10.200.0.2 of link, in the order of order(i).
std::string routeBatch(int count, const std::string &link, const std::function<int(int)> &order)
{
    std::string batch;
    for (int i = 0; i < count; ++i) {
        const int n = order(i);
        batch += "route add 172." + std::to_string(16 + n / 256) + "." + std::to_string(n % 256)
            + ".0/24 via 10.200.0.2 dev " + link + "\n";
    }
    return batch;
}

// The index n of a batch route 172.(16 + n / 256).(n % 256).0/24, or -1.
int batchIndex(const addressrule::IpNet &net)
{
    if (net.v6 || net.prefix != 24 || net.bytes[0] != 172 || net.bytes[1] < 16 || net.bytes[3] != 0)
        return -1;
    return (net.bytes[1] - 16) * 256 + net.bytes[2];
}

// A machine with many routes (8,000, as a full VPN route set has them)
// settles for a reading while one of its routes changes every 50 ms (an
// address with the route of its network comes and goes), and each reading
// is of one moment.
TEST_F(HelperRoot, AReadingWithManyRoutesSettlesWhileOneRouteKeepsChanging)
{
    constexpr int kRoutes = 8000;
    for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
             {"link", "add", "vhmany", "type", "veth", "peer", "name", "vhmany1"},
             {"link", "set", "vhmany1", "up"},
             {"link", "set", "vhmany", "up"},
             {"addr", "add", "10.200.0.1/24", "dev", "vhmany"},
             {"link", "add", "vhchurn", "type", "veth", "peer", "name", "vhchurn1"},
             {"link", "set", "vhchurn1", "up"},
             {"link", "set", "vhchurn", "up"}})
        ASSERT_TRUE(netns->in(step)) << joined(step);
    ASSERT_TRUE(writeFile(scratch.file("routes.batch"), routeBatch(kRoutes, "vhmany", [](int i) { return i; })));
    ASSERT_TRUE(netns->in({"-batch", scratch.file("routes.batch")}));

    const pid_t churn = startInNetns(
        netns->name(), {"/bin/sh", "-c",
                        "while :; do ip addr add 10.9.0.6/24 dev vhchurn && sleep 0.05"
                        " && ip addr del 10.9.0.6/24 dev vhchurn && sleep 0.05 || exit 1; done"});
    ASSERT_GT(churn, 0);
    std::vector<std::string> failures, halves;
    std::vector<std::size_t> routeCounts;
    std::thread reader([&] {
        if (!enterNetns(netns->name())) {
            failures.push_back("cannot enter the namespace");
            return;
        }
        for (int reading = 0; reading < 8; ++reading) {
            std::string why;
            bool unsettled = false;
            const auto machine = addressrule::AddressRule::readMachine({}, &why, std::chrono::seconds(10), &unsettled);
            if (!machine) {
                failures.push_back(why + (unsettled ? " (unsettled)" : ""));
                continue;
            }
            for (std::string &half : halvesOn(*machine, "vhchurn"))
                halves.push_back(std::move(half));
            routeCounts.push_back(static_cast<std::size_t>(std::count_if(
                machine->routes.begin(), machine->routes.end(), [](const auto &r) { return batchIndex(r.net) >= 0; })));
        }
    });
    reader.join();
    kill(-churn, SIGKILL);
    int status = 0;
    waitpid(churn, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the route stopped changing (status " << status << ")";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of 8 readings failed, the first: " << failures.front();
    EXPECT_TRUE(halves.empty()) << halves.size() << " halves, the first: " << halves.front();
    for (const std::size_t count : routeCounts)
        EXPECT_EQ(count, static_cast<std::size_t>(kRoutes));
}

// While a burst of 25,000 routes goes in (one after another, in an order
// unlike the kernel's listing), a reading either settles on one moment of
// it (the routes in so far, and none beyond them) or says that the machine
// did not settle; never a half. Once the burst is over, a reading settles
// with all of them.
TEST_F(HelperRoot, ABurstOfRoutesGivesReadingsOfOneMomentOrUnsettledOnes)
{
    constexpr int kRoutes = 25000;
    for (const std::vector<std::string> &step :
         std::vector<std::vector<std::string>>{{"link", "add", "vhburst", "type", "veth", "peer", "name", "vhburst1"},
                                               {"link", "set", "vhburst1", "up"},
                                               {"link", "set", "vhburst", "up"},
                                               {"addr", "add", "10.200.0.1/24", "dev", "vhburst"}})
        ASSERT_TRUE(netns->in(step)) << joined(step);
    // 7,919 is prime to 25,000: every route once, scattered over the listing.
    const auto order = [](int i) { return static_cast<int>((static_cast<long>(i) * 7919) % kRoutes); };
    std::vector<int> position(kRoutes);
    for (int i = 0; i < kRoutes; ++i)
        position[static_cast<std::size_t>(order(i))] = i;
    ASSERT_TRUE(writeFile(scratch.file("burst.batch"), routeBatch(kRoutes, "vhburst", order)));

    // One reading: "" when it is of one moment (the first k routes of the
    // batch, for some k) or did not settle; what is wrong otherwise.
    const auto check = [&](std::chrono::milliseconds settle, int *present, bool *settled) -> std::string {
        std::string why;
        bool unsettled = false;
        const auto machine = addressrule::AddressRule::readMachine({}, &why, settle, &unsettled);
        *settled = machine.has_value();
        if (!machine)
            return unsettled ? std::string() : "a reading failed: " + why;
        int count = 0, last = -1;
        for (const auto &r : machine->routes) {
            const int n = batchIndex(r.net);
            if (n < 0 || n >= kRoutes || r.link != "vhburst")
                continue;
            ++count;
            last = std::max(last, position[static_cast<std::size_t>(n)]);
        }
        *present = count;
        if (count != last + 1)
            return std::to_string(count) + " routes of the burst, the last of them its " + std::to_string(last + 1) + "th";
        return {};
    };

    const pid_t burst = startInNetns(netns->name(), {"/bin/ip", "-batch", scratch.file("burst.batch")});
    ASSERT_GT(burst, 0);
    std::atomic<bool> over{false};
    std::vector<std::string> wrong;
    int settledReadings = 0, unsettledReadings = 0;
    std::thread reader([&] {
        if (!enterNetns(netns->name())) {
            wrong.push_back("cannot enter the namespace");
            return;
        }
        while (!over) {
            int present = 0;
            bool settled = false;
            const std::string problem = check(std::chrono::milliseconds(100), &present, &settled);
            if (!problem.empty())
                wrong.push_back(problem);
            ++(settled ? settledReadings : unsettledReadings);
        }
    });
    int status = -1;
    waitpid(burst, &status, 0);
    over = true;
    reader.join();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the burst could not be added";
    RecordProperty("settled_readings", settledReadings);
    RecordProperty("unsettled_readings", unsettledReadings);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " readings were wrong, the first: " << wrong.front();

    std::thread([&] {
        ASSERT_TRUE(enterNetns(netns->name()));
        int present = 0;
        bool settled = false;
        EXPECT_EQ(check(std::chrono::seconds(10), &present, &settled), "");
        EXPECT_TRUE(settled);
        EXPECT_EQ(present, kRoutes);
    }).join();
}

// A server's IPv6 link-local address is exempt from the rule only in the
// shape the kernel gives every link (/64 or longer): a shorter one is an
// address like any other, and its network, up to every address (the
// kernel then routes the default route through the link), is never the
// link's own.
TEST_F(HelperRoot, OnlyAKernelShapedLinkLocalAddressOfATunnelIsLeftOut)
{
    for (const std::vector<std::string> &step :
         std::vector<std::vector<std::string>>{{"link", "add", "vhll", "type", "veth", "peer", "name", "vhll1"},
                                               {"link", "set", "vhll1", "up"},
                                               {"link", "set", "vhll", "up"},
                                               {"addr", "add", "10.9.0.6/24", "dev", "vhll"}})
        ASSERT_TRUE(netns->in(step)) << joined(step);
    const struct
    {
        const char *address;
        bool found;
    } rows[] = {{"fe80::1/64", false}, {"fe80::1:0/0", true}, {"fe80::1/10", true}, {"fe80::/1", true}};
    std::thread([&] {
        ASSERT_TRUE(enterNetns(netns->name()));
        for (const auto &row : rows) {
            SCOPED_TRACE(row.address);
            ASSERT_TRUE(netns->in({"-6", "addr", "add", row.address, "dev", "vhll", "nodad"}));
            std::string why;
            const auto machine = addressrule::AddressRule::readMachine({}, &why, std::chrono::seconds(10));
            ASSERT_TRUE(machine) << why;
            const std::string held = addressrule::AddressRule::linkProblem("vhll", *machine, {});
            EXPECT_EQ(held.empty(), !row.found) << held;
            if (std::string(row.address) == "fe80::1:0/0") {
                // The kernel's own route of the address: the machine's
                // whole IPv6 traffic through the link.
                EXPECT_NE(netns->output({"-6", "route", "show"}).find("default dev vhll"), std::string::npos);
                EXPECT_NE(addressrule::AddressRule::linkRouteProblem("vhll", *machine, {}).find("::/0"),
                          std::string::npos);
            }
            if (!row.found) {
                EXPECT_EQ(addressrule::AddressRule::linkRouteProblem("vhll", *machine, {}), "");
            }
            ASSERT_TRUE(netns->in({"-6", "addr", "del", row.address, "dev", "vhll"}));
        }
    }).join();
}

// A router advertisement a member's server sends through the tunnel takes
// none of the machine's IPv6 traffic: the runner's device refuses router
// advertisements from before it comes up (the kernel counts it in, and
// makes no route and no address of it), and a route on the tunnel's device
// that is neither inside its own networks nor one of its route lines (as
// an advertisement would make) ends the runner at once. The configuration's
// own route lines and the default route the helper moves into the tunnel
// stay the tunnel's.
TEST_F(HelperAddressRoot, ARouterAdvertisementThroughTheTunnelTakesNoTraffic)
{
    if (!haveRealOpenVpn())
        GTEST_SKIP() << "Debian's openvpn and openssl are not installed";
    std::unique_ptr<RealServer> server;
    ASSERT_NO_FATAL_FAILURE(startRealServer(server));
    ASSERT_TRUE(server->in({"-6", "addr", "add", "fe80::1/64", "dev", "tun0", "nodad"}));
    ASSERT_TRUE(writeFile(server->ccd, "ifconfig-push 10.9.0.6 255.255.255.0\nifconfig-ipv6-push fd09::6/64 fd09::1\n"));
    const std::string config = server->client + "route 10.20.0.0 255.255.0.0 vpn_gateway\n";
    ASSERT_EQ(configure(uidA, config, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty()) << lastOutput;
    ASSERT_EQ(runners().size(), 1u);
    // The device was made by the helper, set up before it came up.
    EXPECT_EQ(netSetting("/proc/sys/net/ipv6/conf/" + dev + "/accept_ra"), "0");
    EXPECT_EQ(netSetting("/proc/sys/net/ipv6/conf/" + dev + "/autoconf"), "0");
    // Its route line, which the helper added.
    ASSERT_NE(netns->routes().find("10.20.0.0/16 dev " + dev + " proto " + kOwnRouteProtocol), std::string::npos)
        << netns->routes();

    // An advertisement of a default router and the on-link prefix 2000::/3
    // (all global unicast), then one of a prefix to make an address from.
    for (const bool autoconf : {false, true}) {
        SCOPED_TRACE(autoconf ? "a prefix to make an address from" : "a default router and an on-link prefix");
        const long before = routerAdvertisementsReceived();
        ASSERT_GE(before, 0);
        ASSERT_TRUE(sendRouterAdvertisements(server->ns, "tun0", "fe80::1", {"ff02::1", "fd09::6"}, autoconf));
        for (int i = 0; i < 2000 && routerAdvertisementsReceived() < before + 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(routerAdvertisementsReceived(), before + 2) << "the advertisements did not come through the tunnel";
        // Whatever the kernel made of them would stand by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string routes6 = shell("ip -n " + netns->name() + " -6 route show table all");
        EXPECT_EQ(routes6.find("proto ra"), std::string::npos) << routes6;
        EXPECT_EQ(routes6.find("2000::/3"), std::string::npos) << routes6;
        const std::string reached = shell("ip -n " + netns->name() + " -6 route get 2001:4860:4860::8888");
        EXPECT_EQ(reached.find("dev " + dev), std::string::npos) << reached;
        EXPECT_EQ(addresses().find("2001:db8:77:"), std::string::npos) << addresses();
        EXPECT_EQ(runners().size(), 1u);
    }
    // The honest tunnel runs on, with the default route the client has the
    // helper move into it.
    EXPECT_EQ(as(uidA, {"runCommand", "delete", "0.0.0.0"}).status, 0);
    EXPECT_EQ(as(uidA, {"runCommand", "add", "-net", "0.0.0.0", "10.9.0.6", "0.0.0.0"}).status, 0);
    EXPECT_NE(netns->routes().find("default dev " + dev), std::string::npos) << netns->routes();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runners().size(), 1u);
    EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
    EXPECT_TRUE(netns->linkFlags(dev).empty()) << "the device the helper made went with its runner";

    // What an advertisement accepted anyway would make ends the runner, and
    // every route through its device goes with the device.
    const std::vector<std::vector<std::string>> rows{
        {"-6", "route", "add", "2000::/3", "dev", "DEV"},
        {"-6", "route", "add", "default", "via", "fe80::1", "dev", "DEV"},
        {"route", "add", "10.123.0.0/16", "dev", "DEV"},
    };
    for (std::vector<std::string> step : rows) {
        SCOPED_TRACE(joined(step));
        ASSERT_EQ(configure(uidA, config, "alice\nsecret-a\n").status, 0);
        ChildRun run;
        const std::string d = startTunnel(uidA, &run);
        ASSERT_FALSE(d.empty()) << lastOutput;
        *std::find(step.begin(), step.end(), "DEV") = d;
        ASSERT_TRUE(netns->in(step));
        EXPECT_TRUE(runnerEnded(run));
        EXPECT_TRUE(gone([&] { return netns->linkFlags(d).empty(); })) << addresses();
        const std::string reachedNow = shell("ip -n " + netns->name() + " route get 10.123.0.1; ip -n " + netns->name()
                                             + " -6 route get 2001:4860:4860::8888");
        EXPECT_EQ(reachedNow.find("dev " + d), std::string::npos) << reachedNow;
        as(uidA, {"ovStop", "", "down"});
    }
}

// The resolver part of the rule holds for a tunnel's whole life (the stand-in
// runner, the tunnel runner, Debian's OpenVPN), not only at the moments it
// is checked: when the machine's resolvers change (a member's
// deleteDNS puts back the resolver her setDNS took out of the file, or the
// file changes otherwise), a tunnel that now holds one of them is taken down
// and ended; deleteDNS has done so by the time it answers.
TEST_F(HelperAddressRoot, ATunnelThatComesToHoldAResolverIsEnded)
{
    const std::string honest = kConfig + "# ifconfig 10.9.0.6/24\n";
    const auto setDns = [&] {
        ChildRun r = as(uidA, {"setDNS"}, resolverBound);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(resolvConf.file("resolv.conf")).find("10.53.0.53"), std::string::npos);
    };
    const auto deleteDns = [&] {
        ChildRun r = as(uidA, {"deleteDNS"}, resolverBound);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(readFile(resolvConf.file("resolv.conf")).find("nameserver 10.53.0.53"), std::string::npos);
    };
    // A's OpenVPN tunnel with that configuration, open (its output kept open).
    const auto open = [&](const std::string &config) {
        EXPECT_EQ(configure(uidA, config, "alice\nsecret-a\n").status, 0);
        ChildOptions keep = resolverBound;
        keep.keepOutputOpen = true;
        ChildRun run = as(uidA, {"ovStart"}, keep);
        if (run.status == 0)
            readUntil(run.outFd, "Initialization Sequence Completed", std::chrono::seconds(5));
        return run;
    };
    // A's tunnel opens, setDNS takes the resolver 10.53.0.53 out of the file,
    // the runner reconnects (after pushNext) and gets 10.53.0.9/24, which
    // keeps to the rule until deleteDNS puts the resolver back inside it.
    const auto reconnectIntoTheResolver = [&](const std::string &config, const std::function<void()> &pushNext,
                                              std::chrono::seconds reconnectWait) {
        ChildRun run = open(config);
        ASSERT_EQ(run.status, 0) << run.err;
        setDns();
        const std::vector<pid_t> live = runners();
        ASSERT_EQ(live.size(), 1u);
        if (pushNext) {
            ASSERT_NO_FATAL_FAILURE(pushNext());
        }
        kill(live.front(), SIGUSR1);
        const std::string again = readUntil(run.outFd, "Initialization Sequence Completed", reconnectWait);
        ASSERT_NE(again.find("10.53.0.9/24"), std::string::npos) << again;
        ASSERT_EQ(runners(), live);
        deleteDns();
        EXPECT_TRUE(runners().empty());
        EXPECT_EQ(addresses().find("10.53.0.9"), std::string::npos) << addresses();
        EXPECT_TRUE(runnerEnded(run));
        as(uidA, {"ovStop", "", "down"});
    };

    {
        SCOPED_TRACE("the tunnel runner's address, given while setDNS held the resolver file");
        ChildRun run = open(honest);
        ASSERT_EQ(run.status, 0) << run.err;
        setDns();
        ASSERT_EQ(as(uidA, {"ovStop", "", "down"}).status, 0);
        close(run.outFd);
        close(run.errFd);
        ChildOptions o = resolverBound;
        o.input = InputFrames::encode({withAddress(uidA, "utun7", "10.53.0.2/24")});
        const ChildRun started = as(uidA, {"start"}, o);
        ASSERT_EQ(started.status, 0) << started.err;
        ASSERT_NE(addresses().find("10.53.0.2/24"), std::string::npos);
        deleteDns();
        EXPECT_TRUE(tunnelRunners().empty());
        EXPECT_EQ(addresses().find("10.53.0.2"), std::string::npos) << addresses();
        as(uidA, {"stop"});
    }
    {
        SCOPED_TRACE("an address an OpenVPN server pushed after a reconnect while setDNS held the resolver file");
        reconnectIntoTheResolver(honest + "# reconnect-ifconfig 10.53.0.9/24\n", {}, std::chrono::seconds(5));
    }
    {
        SCOPED_TRACE("the resolver file changed by another hand");
        ChildRun run = open(honest);
        ASSERT_EQ(run.status, 0) << run.err;
        // Once the new link has settled (its link-local address through
        // duplicate detection), nothing else changes on the machine.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_EQ(runners().size(), 1u);
        ASSERT_TRUE(writeFile(resolvConf.file("resolv.conf"), "nameserver 10.53.0.53\nnameserver 10.9.0.53\n", 0644));
        EXPECT_TRUE(runnerEnded(run));
        EXPECT_EQ(addresses().find("10.9.0.6"), std::string::npos) << addresses();
        as(uidA, {"ovStop", "", "down"});
        ASSERT_TRUE(writeFile(resolvConf.file("resolv.conf"), "nameserver 10.53.0.53\n", 0644));
    }
    if (!haveRealOpenVpn())
        return;
    {
        SCOPED_TRACE("the address Debian's OpenVPN server pushed after a reconnect while setDNS held the resolver file");
        std::unique_ptr<RealServer> server;
        ASSERT_NO_FATAL_FAILURE(startRealServer(server));
        ASSERT_TRUE(writeFile(server->ccd, "ifconfig-push 10.9.0.6 255.255.255.0\n"));
        reconnectIntoTheResolver(
            server->client,
            [&] { ASSERT_TRUE(writeFile(server->ccd, "ifconfig-push 10.53.0.9 255.255.255.0\n")); },
            std::chrono::seconds(20));
    }
}

// The device the helper makes for an OpenVPN runner (named on the runner's
// command line, router advertisements refused before it comes up) goes with
// the runner, whatever ends it: a kill -9 of the runner (its watcher removes
// the device), and a kill -9 of the watcher and then of the runner (the
// next run of the helper, anyone's, removes it).
TEST_F(HelperAddressRoot, TheRunnersDeviceGoesWithTheRunnerWhateverEndsIt)
{
    // The helper processes that run now (leftovers of other runs), and
    // those that run later besides them (the watchers of this test).
    const std::vector<pid_t> earlier = processesRunning(root + "/bin/ZKHelper");
    const auto watchers = [&] {
        std::vector<pid_t> now = processesRunning(root + "/bin/ZKHelper");
        now.erase(std::remove_if(now.begin(), now.end(),
                                 [&](pid_t p) { return std::find(earlier.begin(), earlier.end(), p) != earlier.end(); }),
                  now.end());
        return now;
    };
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty()) << lastOutput;
    EXPECT_NE(lastOutput.find(" --script-security 1 --dev " + dev + " --dev-type tun --disable-dco"), std::string::npos)
        << lastOutput;
    EXPECT_EQ(netSetting("/proc/sys/net/ipv6/conf/" + dev + "/accept_ra"), "0");
    EXPECT_EQ(netSetting("/proc/sys/net/ipv6/conf/" + dev + "/autoconf"), "0");
    std::vector<pid_t> live = runners();
    ASSERT_EQ(live.size(), 1u);
    kill(live.front(), SIGKILL);
    EXPECT_TRUE(gone([&] { return netns->linkFlags(dev).empty(); })) << addresses();
    EXPECT_TRUE(gone([&] { return watchers().empty(); })); // the watcher ended too
    close(start.outFd);
    close(start.errFd);

    const std::string second = startTunnel(uidA, &start);
    ASSERT_FALSE(second.empty()) << lastOutput;
    live = runners();
    ASSERT_EQ(live.size(), 1u);
    const std::vector<pid_t> watcher = watchers();
    ASSERT_EQ(watcher.size(), 1u);
    kill(watcher.front(), SIGKILL);
    EXPECT_TRUE(gone([&] { return watchers().empty(); }));
    kill(live.front(), SIGKILL);
    EXPECT_TRUE(gone([this] { return runners().empty(); }));
    EXPECT_FALSE(netns->linkFlags(second).empty()) << "nothing was left to remove the device";
    EXPECT_EQ(as(uidB, {"deleteDNS"}).status, 0);
    EXPECT_TRUE(netns->linkFlags(second).empty()) << addresses();
    EXPECT_FALSE(exists(userFile(uidA, "ovpn.dev")));
    close(start.outFd);
    close(start.errFd);
}

// H: the smaller ones.
TEST_F(HelperUsersRoot, OvStartAnswersOnTheOpenTunnelAndConfigurationsKeepToWhatIsSafe)
{
    // A runner that ends right after its pid file never opened the tunnel.
    ASSERT_EQ(configure(uidA, kConfig + "# exit-after-pid\n", "alice\nsecret-a\n").status, 0);
    const ChildRun start = as(uidA, {"ovStart"});
    EXPECT_EQ(start.status, ExitFailed);
    EXPECT_NE(start.err.find("ended before the tunnel opened"), std::string::npos) << start.err;
    EXPECT_TRUE(runners().empty());
    // No data channel without encryption or authentication, no TLS 1.0, no
    // size OpenVPN or the device cannot take.
    for (const char *line : {"cipher none\n", "cipher NONE\n", "auth none\n", "data-ciphers AES-256-GCM:none\n",
                                   "data-ciphers-fallback none\n", "tls-version-min 1.0\n", "tls-version-max 1.0\n",
                                   "tun-mtu 100000000\n", "link-mtu 70000\n", "sndbuf 100000000\n", "mssfix 100000\n"}) {
        EXPECT_EQ(configure(uidA, kConfig + line, "alice\nsecret-a\n").status, ExitRefused) << line;
    }
    EXPECT_EQ(configure(uidA, kConfig + "cipher AES-256-GCM\ntun-mtu 1500\ntls-version-min 1.2\n", "alice\nsecret-a\n").status, 0);
    // One frame limit with the tunnel runner; an empty frame is refused.
    for (const std::string &frame : {std::string(), std::string(16 * 1024 + 1, ' ')}) {
        const ChildRun r = startTunnelRunner(uidA, frame);
        EXPECT_EQ(r.status, ExitRefused) << frame.size() << " " << r.err;
    }
    EXPECT_TRUE(tunnelRunners().empty());
}

// A member's configuration cannot weaken the channels the runner, as root,
// carries every user's traffic over: TLS 1.2 or later, no suite without
// encryption or authentication, no Blowfish, no unauthenticated data.
TEST_F(HelperUsersRoot, AConfigurationCannotWeakenTheChannels)
{
    for (const char *line : {"tls-version-min 1.1\n", "tls-cipher NULL-SHA256\n", "tls-cipher eNULL\n",
                             "tls-cipher aNULL\n", "cipher BF-CBC\n", "data-ciphers-fallback BF-CBC\n",
                             "data-ciphers AES-256-GCM:BF-CBC\n", "auth null\n",
                             // Aliases and groups that hold what the lines above name.
                             "tls-cipher ALL\n", "tls-cipher DH\n", "tls-cipher ECDH\n", "tls-cipher kEECDH\n",
                             "tls-cipher kRSA\n", "tls-cipher HIGH:!aNULL\n", "tls-cipher HIGH:!aNULL:!eNULL\n",
                             // Weak suites and groups before the removals of
                             // OpenSSL's own lists.
                             "tls-cipher 3DES:!aNULL:!eNULL\n", "tls-cipher RC4-SHA:!aNULL:!eNULL\n",
                             "tls-cipher kRSA:!aNULL:!eNULL\n", "tls-ciphersuites TLS_AES_128_CCM_8_SHA256\n",
                             "tls-groups secp224r1\n", "ecdh-curve prime192v1\n", "cipher blowfish\n",
                             "data-ciphers AES-256-GCM:blowfish\n", "cipher RC4\n", "data-ciphers RC5-CBC\n",
                             "auth MD5\n", "auth md4\n"}) {
        const ChildRun r = configure(uidA, kConfig + line, "alice\nsecret-a\n");
        EXPECT_EQ(r.status, ExitRefused) << line << r.err;
        EXPECT_TRUE(unitOf(uidA).empty()) << line;
    }
    EXPECT_EQ(configure(uidA, kConfig + "tls-version-min 1.2\ntls-cipher ECDHE-RSA-AES256-GCM-SHA384:!aNULL:!eNULL\n",
                        "alice\nsecret-a\n")
                  .status,
              0);
    EXPECT_EQ(configure(uidA, kConfig + "data-ciphers AES-256-GCM:CHACHA20-POLY1305\nauth SHA512\n", "alice\nsecret-a\n").status,
              0);
}

TEST_F(HelperUsersRoot, OneMembersRunsAreBoundedBeforeTheyBecomeRoot)
{
    // Eight of A's runs wait for input that never comes; a ninth is refused
    // at once, before it is root's; B's runs go on.
    const std::string binary = root + "/bin/ZKHelper";
    std::vector<std::pair<pid_t, int>> waiting;
    for (int i = 0; i < 8; ++i) {
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const gid_t g = gid;
        const uid_t u = uidA;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            close(in[1]);
            if (setgroups(1, &g) != 0 || setresgid(g, g, g) != 0 || setresuid(u, u, u) != 0)
                _exit(125);
            execl(binary.c_str(), binary.c_str(), "ovConfig", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        waiting.emplace_back(pid, in[1]);
    }
    // All eight hold their slot once they wait as root: the helper (not the
    // forked test process, which is root too before it drops to A) with
    // root's rights in full.
    for (const auto &[pid, fd] : waiting) {
        for (int i = 0; i < 5000; ++i) {
            const std::string proc = "/proc/" + std::to_string(pid);
            std::error_code error;
            const bool helperRuns = std::filesystem::read_symlink(proc + "/exe", error) == binary;
            if (helperRuns && readFile(proc + "/status").find("\nUid:\t0\t0\t0\t0") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const ChildRun ninth = configure(uidA, kConfig, "alice\nsecret-a\n");
    EXPECT_EQ(ninth.status, ExitRefused);
    EXPECT_EQ(ninth.err, "ZKHelper: too many runs of yours at once (8)\n");
    EXPECT_EQ(configure(uidB, kConfig, "bob\nsecret-b\n").status, 0);
    for (const auto &[pid, fd] : waiting) {
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // Their slots are free again.
    EXPECT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
}

// A runner that is killed removes none of its routes. The lines it added
// (as the kernel listed them once it had added them) go when its record
// ends, while they stand as listed, and nothing else goes. The channel
// settings the helper lets through are ones Debian's OpenVPN connects with.
namespace {

// The lines of a route listing that carry the helper's own protocol number.
std::vector<std::string> ownLines(const std::string &listing)
{
    std::vector<std::string> own;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if ((line + " ").find(std::string(" proto ") + kOwnRouteProtocol + " ") != std::string::npos)
            own.push_back(line);
    }
    return own;
}

} // namespace

// The runner's route lines are the helper's own: it adds them for the
// runner with its protocol number, records each before it goes in, and
// takes them away as soon as the runner is gone, however it ends (ovStop
// against explicit-exit-notify, a SIGKILL, an exit of its own): no line of
// the runner's stays, and no line of anyone else's, added through another
// link while the tunnel opened or the same as the runner's after it ended,
// is ever recorded or removed.
TEST_F(HelperAddressRoot, TheRunnersRouteLinesAreExactlyItsOwnAndGoWithIt)
{
    if (!haveRealOpenVpn())
        GTEST_SKIP() << "Debian's openvpn and openssl are not installed";
    std::unique_ptr<RealServer> server;
    ASSERT_NO_FATAL_FAILURE(startRealServer(server, "198.51.100.10"));
    ASSERT_TRUE(writeFile(server->ccd, "ifconfig-push 10.9.0.6 255.255.255.0\n"));
    // A system VPN's link of its own.
    ASSERT_TRUE(netns->in({"link", "add", "corpvpn0", "type", "veth", "peer", "name", "corpvpn1"}));
    ASSERT_TRUE(netns->in({"link", "set", "corpvpn0", "up"}));
    ASSERT_TRUE(netns->in({"link", "set", "corpvpn1", "up"}));
    const std::string entrance = "route 198.51.100.10 255.255.255.255 net_gateway\n";
    std::string bound;
    for (int i = 0; i < routerules::RouteRules::kMaxRouteLines - 1; ++i)
        bound += "route 10." + std::to_string(100 + i / 256) + "." + std::to_string(i % 256) + ".0 255.255.255.0 "
            + (i % 2 ? "net_gateway\n" : "vpn_gateway\n");

    enum class Ending { OvStop, Killed, ByItself };
    const struct
    {
        const char *name;
        std::string lines;      // the route lines besides the entrance's
        std::size_t own;        // how many lines the runner has (the entrance's included)
        std::string whileOpening; // a route another program adds meanwhile ("" none)
        std::string afterwards;   // one it adds once the runner has gone ("" none)
        std::string stays;        // a line of someone else's that stays
        std::vector<Ending> endings;
    } rows[] = {
        {"another program's route to the same network through another link, while the tunnel opens",
         "route 10.56.0.0 255.255.0.0 net_gateway\nroute 10.57.0.0 255.255.0.0 vpn_gateway\n", 3,
         "10.56.0.0/16 dev corpvpn0", "", "10.56.0.0/16 dev corpvpn0 scope link", {Ending::OvStop, Ending::Killed}},
        {"the same line as the runner's, added after the runner ended by itself",
         "route 10.55.0.0 255.255.0.0 net_gateway\ninactive 2\n", 2, "", "10.55.0.0/16 via 192.0.2.1 dev veth0",
         "10.55.0.0/16 via 192.0.2.1 dev veth0", {Ending::ByItself}},
        {"a default line through the machine's gateway", "route 0.0.0.0 0.0.0.0 net_gateway\n", 2, "", "",
         "default via 192.0.2.1 dev veth0", {Ending::OvStop, Ending::Killed}},
        {"a default line into the tunnel", "route 0.0.0.0 0.0.0.0 vpn_gateway\n", 2, "", "",
         "default via 192.0.2.1 dev veth0", {Ending::OvStop, Ending::Killed}},
        {"as many lines as a configuration may have", bound, std::size_t(routerules::RouteRules::kMaxRouteLines), "",
         "", "", {Ending::OvStop, Ending::Killed}},
    };
    for (const auto &row : rows) {
        for (const Ending ending : row.endings) {
            SCOPED_TRACE(std::string(row.name) + (ending == Ending::OvStop ? ", ovStop" : ending == Ending::Killed ? ", SIGKILL" : ""));
            const std::string exitNotify = ending == Ending::ByItself ? "" : "explicit-exit-notify 100\n";
            ASSERT_EQ(configure(uidA, entrance + row.lines + exitNotify + server->client, "alice\nsecret-a\n").status, 0);
            ChildOptions keep;
            keep.keepOutputOpen = true;
            if (!row.whileOpening.empty()) {
                ASSERT_TRUE(writeFile(server->slow, ""));
            }
            std::atomic<bool> added{false};
            std::thread other([&] {
                if (row.whileOpening.empty())
                    return;
                for (int i = 0; i < 10000 && runners().empty(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::istringstream words(row.whileOpening);
                std::vector<std::string> add{"route", "add"};
                for (std::string w; words >> w;)
                    add.push_back(w);
                added = netns->in(add);
            });
            ChildRun start = as(uidA, {"ovStart"}, keep);
            other.join();
            std::filesystem::remove(server->slow);
            ASSERT_EQ(start.status, 0) << start.err;
            if (!row.whileOpening.empty()) {
                ASSERT_TRUE(added) << "the other program's route did not go in while the tunnel opened";
            }
            const std::string dev = RunnerControl::tunInterfaces(runners().front()).front();
            const std::vector<std::string> own = ownLines(netns->routes());
            EXPECT_EQ(own.size(), row.own) << netns->routes();
            EXPECT_NE(stripRouteSpaces(netns->routes()).find("198.51.100.10 via 192.0.2.1 dev veth0 proto "
                                                             + std::string(kOwnRouteProtocol) + "\n"),
                      std::string::npos);
            // The record holds exactly those, and reads back whole.
            auto runtime = SecureDir::openExisting(root + "/run", nullptr);
            auto folder = runtime->openPrivateChild(HelperConfig::userFolderName(uidA), false, nullptr);
            ASSERT_TRUE(folder);
            std::string unreadable;
            const ChangeRecord record = ChangeRecord::load(*folder, "changes", &unreadable);
            EXPECT_EQ(unreadable, "");
            EXPECT_EQ(record.runnerRoutes.size(), row.own);
            EXPECT_EQ(readFile(userFile(uidA, "changes")).find("corpvpn0"), std::string::npos);

            switch (ending) {
            case Ending::OvStop: {
                const ChildRun stop = as(uidA, {"ovStop", dev, "down"});
                EXPECT_EQ(stop.status, 0) << stop.err;
                break;
            }
            case Ending::Killed:
                killRunners();
                break;
            case Ending::ByItself:
                break;
            }
            EXPECT_TRUE(runnerEnded(start));
            // Gone with the runner, before any other run of the helper.
            EXPECT_TRUE(gone([this] { return ownLines(netns->routes()).empty(); })) << netns->routes();
            EXPECT_TRUE(gone([this] { return !exists(userFile(uidA, "changes")); }));
            if (!row.afterwards.empty()) {
                std::istringstream words(row.afterwards);
                std::vector<std::string> add{"route", "add"};
                for (std::string w; words >> w;)
                    add.push_back(w);
                ASSERT_TRUE(netns->in(add));
            }
            // Anyone's later run changes nothing of it.
            const std::string routes = netns->routes();
            const ChildRun later = as(uidB, {"deleteDNS"});
            EXPECT_EQ(later.status, 0) << later.err;
            EXPECT_EQ(later.err, "");
            EXPECT_EQ(netns->routes(), routes);
            if (!row.stays.empty()) {
                EXPECT_NE(stripRouteSpaces(routes).find(row.stays + "\n"), std::string::npos) << routes;
            }
            EXPECT_FALSE(exists(userFile(uidA, "changes.unreadable")));
            for (const std::string &line : {row.whileOpening, row.afterwards}) {
                if (line.empty())
                    continue;
                std::istringstream words(line);
                std::vector<std::string> del{"route", "del"};
                for (std::string w; words >> w;)
                    del.push_back(w);
                ASSERT_TRUE(netns->in(del));
            }
        }
    }

    // One line more than that is refused before anything is written.
    const ChildRun more = configure(uidA, entrance + bound + "route 10.99.0.0 255.255.0.0 net_gateway\n" + server->client,
                                    "alice\nsecret-a\n");
    EXPECT_EQ(more.status, ExitRefused);
    EXPECT_NE(more.err.find("more than " + std::to_string(routerules::RouteRules::kMaxRouteLines) + " route lines"),
              std::string::npos) << more.err;
}

// The channel settings the policy lets through are ones Debian's OpenVPN
// connects with, and the channel is the one they name: TLS 1.2 suites under
// either name, with the key exchange groups of tls-groups, and TLS 1.3
// suites. (The test server's certificate is an ECDSA one.)
TEST_F(HelperAddressRoot, ChannelSettingsThePolicyTakesConnectAsTheyName)
{
    if (!haveRealOpenVpn())
        GTEST_SKIP() << "Debian's openvpn and openssl are not installed";
    std::unique_ptr<RealServer> server;
    ASSERT_NO_FATAL_FAILURE(startRealServer(server));
    ASSERT_TRUE(writeFile(server->ccd, "ifconfig-push 10.9.0.6 255.255.255.0\n"));
    const struct
    {
        const char *settings;
        const char *channel; // in the runner's "Control Channel:" line
        const char *key;     // its key exchange there
    } rows[] = {
        {"tls-version-max 1.2\ntls-cipher ECDHE-ECDSA-AES128-GCM-SHA256:!aNULL:!eNULL\n",
         "cipher TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256", "253 bits X25519"},
        // (In TLS 1.2 the groups also name the curves a certificate may
        // have: the server's P-256 one among them.)
        {"tls-version-max 1.2\ntls-cipher TLS-ECDHE-ECDSA-WITH-CHACHA20-POLY1305-SHA256:-ECDHE-ECDSA-AES128-SHA256\n"
         "tls-groups secp384r1:P-256\n",
         "cipher TLSv1.2 ECDHE-ECDSA-CHACHA20-POLY1305", "256 bits ECprime256v1"},
        // OpenVPN built with OpenSSL 3 takes ecdh-curve and leaves the
        // groups as they are.
        {"tls-version-max 1.2\ntls-cipher ECDHE-ECDSA-AES256-SHA384\necdh-curve secp384r1\n",
         "cipher TLSv1.2 ECDHE-ECDSA-AES256-SHA384", "253 bits X25519"},
        {"tls-version-min 1.3\ntls-ciphersuites TLS_CHACHA20_POLY1305_SHA256\ntls-groups X448:ffdhe3072\n",
         "cipher TLSv1.3 TLS_CHACHA20_POLY1305_SHA256", "448 bits X448"},
        {"tls-ciphersuites TLS_AES_256_GCM_SHA384\ntls-groups ffdhe2048\n", "cipher TLSv1.3 TLS_AES_256_GCM_SHA384",
         "2048 bits DH"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.settings);
        const ChildRun configured = configure(uidA, row.settings + server->client, "alice\nsecret-a\n");
        ASSERT_EQ(configured.status, 0) << configured.err;
        ChildRun start;
        const std::string dev = startTunnel(uidA, &start);
        EXPECT_FALSE(dev.empty()) << lastOutput << start.err;
        EXPECT_NE(lastOutput.find(row.channel), std::string::npos) << lastOutput;
        EXPECT_NE(lastOutput.find(std::string("peer temporary key: ") + row.key), std::string::npos) << lastOutput;
        EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
        EXPECT_TRUE(runnerEnded(start));
    }
}

// A default route with several next hops leaves for the tunnel and comes
// back whole, every hop with its weight and flags, however the tunnel ends.
TEST_F(HelperUsersRoot, AMultipathDefaultRouteComesBackWithEveryHop)
{
    for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
             {"link", "add", "veth2", "type", "veth", "peer", "name", "veth3"},
             {"addr", "add", "198.51.100.2/24", "dev", "veth2"},
             {"link", "set", "veth2", "up"},
             {"link", "set", "veth3", "up"},
             {"route", "del", "default"},
             {"route", "add", "default", "proto", "static", "metric", "100", "nexthop", "via", "192.0.2.1", "dev", "veth0",
              "weight", "1", "nexthop", "via", "198.51.100.1", "dev", "veth2", "weight", "3", "onlink"}})
        ASSERT_TRUE(netns->in(step)) << joined(step);
    const std::string listed = stripRouteSpaces(netns->routes());
    ASSERT_NE(listed.find("default proto static metric 100\n\tnexthop via 192.0.2.1 dev veth0 weight 1\n"
                          "\tnexthop via 198.51.100.1 dev veth2 weight 3 onlink\n"),
              std::string::npos) << listed;
    const struct
    {
        const char *how;
        int ending; // 0: the client's stop sequence, 1: asked back while the tunnel runs, 2: the runner is killed
    } endings[] = {{"the client's stop sequence", 0}, {"asked back while the tunnel runs", 1}, {"the runner is killed", 2}};
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.how);
        ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
        ChildRun start;
        const std::string dev = startTunnel(uidA, &start);
        ASSERT_FALSE(dev.empty());
        ChildRun run = as(uidA, {"runCommand", "delete", "-net", "0.0.0.0"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(netns->routes().find("default"), std::string::npos) << netns->routes();
        run = as(uidA, {"runCommand", "add", "-net", "0.0.0.0", "10.9.0.6", "0.0.0.0"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(netns->routes().find("default dev " + dev + " "), std::string::npos) << netns->routes();
        switch (ending.ending) {
        case 0:
            EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
            EXPECT_EQ(as(uidA, {"runCommand", "delete", "0.0.0.0"}).status, 0);
            EXPECT_EQ(as(uidA, {"runCommand", "add", "default", "192.0.2.1"}).status, 0);
            break;
        case 1:
            run = as(uidA, {"runCommand", "delete", "0.0.0.0"});
            EXPECT_EQ(run.status, 0) << run.err;
            run = as(uidA, {"runCommand", "add", "default", "198.51.100.1"});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
            break;
        default:
            killRunners();
            run = as(uidB, {"ovStop", "", "down"});
            EXPECT_EQ(run.status, 0) << run.err;
            break;
        }
        close(start.outFd);
        close(start.errFd);
        EXPECT_EQ(stripRouteSpaces(netns->routes()), listed);
    }
}

// A record that cannot be read stops nobody: it is reported, set aside and
// what it held left as it is.
TEST_F(HelperUsersRoot, AnUnreadableRecordStopsNobody)
{
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    // A number past what the field holds.
    const std::string damaged = "velto-changes 1\ntunnel 4242 1\nlink tun0 9999999999\n";
    ASSERT_TRUE(writeFile(userFile(uidA, "changes"), damaged, 0600));
    const std::string routesBefore = netns->routes();
    // Another member's run reads every record: it reports this one and
    // sets it aside; A's own runs go on after it.
    ChildRun run = as(uidB, {"deleteDNS"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "ZKHelper: the change record " + userFile(uidA, "changes")
                           + " cannot be read (not a change record); set aside as changes.unreadable, what it held is "
                             "left as it is\n");
    run = as(uidA, {"deleteDNS"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(exists(userFile(uidA, "changes")));
    EXPECT_EQ(readFile(userFile(uidA, "changes.unreadable")), damaged);
    EXPECT_EQ(netns->routes(), routesBefore);
}

// A link name the kernel allows is one the helper moves a default route
// from, records, reads back and puts the route back onto.
TEST_F(HelperUsersRoot, ALinkNamedAsTheKernelAllowsKeepsItsDefaultRoute)
{
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    // The machine's way out is a link named up+link.
    for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
             {"link", "add", "up+link", "type", "veth", "peer", "name", "upl1"},
             {"addr", "add", "203.0.113.2/24", "dev", "up+link"},
             {"link", "set", "up+link", "up"},
             {"link", "set", "upl1", "up"},
             {"route", "del", "default"},
             {"route", "add", "default", "via", "203.0.113.1", "dev", "up+link", "metric", "20"}})
        ASSERT_TRUE(netns->in(step)) << joined(step);
    const std::string way = "default via 203.0.113.1 dev up+link metric 20";
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    ChildRun run = as(uidA, {"runCommand", "delete", "-net", "0.0.0.0"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = as(uidA, {"runCommand", "add", "-net", "0.0.0.0", "10.9.0.6", "0.0.0.0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(netns->routes().find(way), std::string::npos);
    const auto record = ChangeRecord::decode(readFile(userFile(uidA, "changes")));
    ASSERT_TRUE(record) << readFile(userFile(uidA, "changes"));
    ASSERT_EQ(record->removed.size(), 1u);
    EXPECT_EQ(record->removed[0].dev, "up+link");
    killRunners();
    close(start.outFd);
    close(start.errFd);
    run = as(uidB, {"deleteDNS"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(stripRouteSpaces(netns->routes()).find(way + "\n"), std::string::npos) << netns->routes();
}

// delete -net answers for what it does: a network whose only routes are
// none of the tunnel's (a blackhole or unreachable route, the kernel's route
// of a local network, a route through another link) is an error naming
// why, and its routes stay.
TEST_F(HelperUsersRoot, ADeleteOfANetworkItDoesNotTouchSaysWhy)
{
    for (const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
             {"route", "add", "blackhole", "10.66.0.0/16"},
             {"route", "add", "unreachable", "10.68.0.0/16"},
             {"addr", "add", "10.77.0.2/16", "dev", "veth0"},
             {"route", "add", "10.67.0.0/16", "via", "192.0.2.1"}})
        ASSERT_TRUE(netns->in(step)) << joined(step);
    ASSERT_EQ(configure(uidA, kConfig, "alice\nsecret-a\n").status, 0);
    ChildRun start;
    const std::string dev = startTunnel(uidA, &start);
    ASSERT_FALSE(dev.empty());
    const std::string routesBefore = netns->routes();
    const struct
    {
        const char *network;
        const char *why;
    } rows[] = {{"10.66.0.0", "10.66.0.0/16 is a blackhole route"},
                {"10.68.0.0", "10.68.0.0/16 is an unreachable route"},
                {"10.77.0.0", "10.77.0.0/16 is the kernel's route of a network of veth0"},
                {"10.67.0.0", "10.67.0.0/16 is routed through veth0"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.network);
        const ChildRun run = as(uidA, {"runCommand", "delete", "-net", row.network});
        EXPECT_EQ(run.status, ExitRefused);
        EXPECT_EQ(run.err, "ZKHelper: runCommand: " + std::string(row.why)
                               + ", not a route of your tunnel (left as it is)\n");
    }
    EXPECT_EQ(netns->routes(), routesBefore);
    EXPECT_EQ(as(uidA, {"ovStop", dev, "down"}).status, 0);
    close(start.outFd);
    close(start.errFd);
}
