#include <gtest/gtest.h>

#include "HelperTestSupport.h"
#include "InputFrames.h"
#include "KeyGen.h"
#include "RelayTestServers.h"
#include "TunnelTestSupport.h"
#include "transport/websocket/WebSocketRelay.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tunnel;


namespace {

using tunnel::test::Program;

// A program in the background, its standard output read line by line.
std::unique_ptr<Program> launch(const std::vector<std::string> &argv)
{
    auto program = std::make_unique<Program>();
    program->start(argv, false);
    return program;
}

int run(const std::string &command)
{
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Via { Udp, Tcp, Kcp, KcpLossy, Ws, Wss };

// Two namespaces joined by a veth pair: "server" (198.51.100.1) runs the
// project's engine as the server peer (utun9, 10.77.0.1, UDP 51820) and the
// test relay server in front of it; in "client" (198.51.100.2) ZKHelper's
// start runs the runner (utun8, 10.77.0.2) and its stop ends it. The helper is
// the installed helper's code with its runtime folder, and the runner in it,
// under a folder of the test's own (/run/velto-e2e-*).
class RunnerE2E : public ::testing::TestWithParam<Via>
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, TUN interfaces, tc";
        std::string id = std::to_string(getpid());
        server = "velto-e2e-s" + id;
        client = "velto-e2e-c" + id;
        ASSERT_EQ(run("ip netns add " + server), 0);
        ASSERT_EQ(run("ip netns add " + client), 0);
        ASSERT_EQ(run("ip link add ve2e-s" + id + " netns " + server + " type veth peer name ve2e-c" + id + " netns " + client), 0);
        run(in(server, "ip link set lo up"));
        run(in(client, "ip link set lo up"));
        run(in(server, "ip addr add 198.51.100.1/24 dev ve2e-s" + id));
        run(in(client, "ip addr add 198.51.100.2/24 dev ve2e-c" + id));
        run(in(server, "ip link set ve2e-s" + id + " up"));
        run(in(client, "ip link set ve2e-c" + id + " up"));
        clientLink = "ve2e-c" + id;
        runtime = "/run/velto-e2e-r" + id;
        std::filesystem::remove_all(runtime);
        ASSERT_EQ(run("install -d -o root -g root -m 0700 " + runtime), 0);
        ASSERT_EQ(run("install -o root -g root -m 0755 " + std::string(ZKPROVIDER_PATH) + " " + runtime + "/ZKProvider"), 0);
        dir = runtime + "/u0"; // the caller's folder: the test runs the helper as root
    }
    void TearDown() override
    {
        if (server.empty())
            return;
        helper("stop");
        // A test that failed half-way may have left its runner: it must not
        // outlive the namespace (the test body checks that stop ended it).
        run("pkill -KILL -f '^" + runtime + "/ZKProvider '");
        relay.reset();
        lossy.reset();
        peer.reset();
        run("ip netns del " + client);
        run("ip netns del " + server);
        std::filesystem::remove_all(runtime);
    }
    static std::string in(const std::string &ns, const std::string &command) { return "ip netns exec " + ns + " " + command; }

    // Runs the helper in the client namespace with the input frames, the
    // files mounted as binds says (in a mount namespace of its own).
    helpertest::ChildRun helper(const std::string &word, const std::vector<std::string> &frames = {},
                                std::vector<std::pair<std::string, std::string>> binds = {})
    {
        helpertest::ChildOptions options;
        options.netns = client;
        options.binds = std::move(binds);
        if (!frames.empty())
            options.input = zkhelper::InputFrames::encode(frames);
        const std::string folder = runtime;
        return helpertest::runInChild(
            [&word, folder] {
                setenv("VELTO_E2E_RUNTIME_DIR", folder.c_str(), 1);
                execl(TUNNEL_E2E_HELPER, TUNNEL_E2E_HELPER, word.c_str(), static_cast<char *>(nullptr));
                return 127;
            },
            options);
    }

    std::string server;
    std::string client;
    std::string clientLink;
    std::string runtime;
    std::string dir;
    std::unique_ptr<Program> peer;
    std::unique_ptr<Program> relay;
    std::unique_ptr<Program> lossy;
};

TEST_P(RunnerE2E, RunnerCarriesPingAndIperfThroughTheRelayAndStopLeavesNothing)
{
    std::string serverPair = KeyGen::priAndPubKey();
    std::string clientPair = KeyGen::priAndPubKey();
    auto priv = [](const std::string &p) { return p.substr(0, p.find(',')); };
    auto pub = [](const std::string &p) { return p.substr(p.find(',') + 1); };

    peer = launch({"/usr/bin/ip", "netns", "exec", server, TUNNEL_PEER_PATH, "--tun",
                                                            "utun9", "--private", priv(serverPair), "--peer",
                                                            pub(clientPair), "--listen", "51820"});
    ASSERT_NE(peer->line().find("ready"), std::string::npos);
    ASSERT_EQ(run(in(server, "ip addr add 10.77.0.1/24 dev utun9")), 0);
    ASSERT_EQ(run(in(server, "ip link set utun9 up")), 0);

    std::unique_ptr<TestCertificates> certificates;
    std::string endpoint = "198.51.100.1:51820";
    std::vector<std::pair<std::string, std::string>> binds;
    std::string relayKind, relayPort;
    std::vector<std::string> relayExtra;
    auto startRelay = [&](const std::string &kind, std::vector<std::string> extra = {}) {
        relayKind = kind;
        relayExtra = extra;
        std::vector<std::string> argv{"/usr/bin/ip", "netns", "exec", server, RELAY_TEST_SERVER_PATH, "--kind", kind,
                                      "--peer", "127.0.0.1:51820", "--bind", "198.51.100.1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        relay = launch(argv);
        std::string line = relay->line();
        relayPort = line.rfind("port ", 0) == 0 ? line.substr(5) : std::string();
        return relayPort;
    };
    switch (GetParam()) {
    case Via::Udp: break;
    case Via::Tcp: endpoint = "tcp://198.51.100.1:" + startRelay("tcp"); break;
    case Via::Kcp: endpoint = "kcp://198.51.100.1:" + startRelay("kcp"); break;
    case Via::KcpLossy: {
        const std::string port = startRelay("kcp");
        endpoint = "kcp://198.51.100.1:" + port;
        // 20 ms and 5 % loss each way: with tc netem where the kernel has it,
        // else through a lossy UDP hop in front of the relay server.
        if (run(in(client, "tc qdisc add dev " + clientLink + " root netem delay 20ms loss 5%")) != 0
            || run(in(server, "tc qdisc add dev ve2e-s" + std::to_string(getpid()) + " root netem delay 20ms loss 5%")) != 0) {
            lossy = launch({"/usr/bin/ip", "netns", "exec", server,
                                                                     LOSSY_UDP_LINK_PATH, "--bind", "198.51.100.1",
                                                                     "--to", "198.51.100.1:" + port, "--loss", "5",
                                                                     "--delay", "20"});
            const std::string line = lossy->line();
            ASSERT_EQ(line.rfind("port ", 0), 0u) << "lossy link did not start";
            endpoint = "kcp://198.51.100.1:" + line.substr(5);
        }
        break;
    }
    case Via::Ws: endpoint = "ws://198.51.100.1:" + startRelay("ws") + "/wg"; break;
    case Via::Wss: {
        certificates = std::make_unique<TestCertificates>("198.51.100.1");
        ASSERT_TRUE(certificates->ok());
        auto tls = certificates->serverTls();
        endpoint = "wss://198.51.100.1:" + startRelay("wss", {"--cert", tls.certificateFile, "--key", tls.keyFile}) + "/wg";
        // The helper gives its runner no environment of the caller's: the
        // test's authority is the system's, in the helper's mount namespace.
        binds.emplace_back(certificates->caFile(), "/etc/ssl/certs/ca-certificates.crt");
        break;
    }
    }
    ASSERT_EQ(endpoint.find(":/"), endpoint.find("://")) << "relay server gave no port";

    std::string config = "{\"own_private\":\"" + priv(clientPair) + "\",\"their_public\":\"" + pub(serverPair)
        + "\",\"endpoint\":\"" + endpoint + "\",\"log_path\":\"" + dir + "/tunnel.log\",\"device_type\":3,"
        + "\"tun_name\":\"utun8\",\"allow_ip\":\"10.77.0.2/24\",\"ts\":" + std::to_string(std::time(nullptr) + 3600)
        + "}";
    const helpertest::ChildRun started = helper("start", {config}, binds);
    ASSERT_EQ(started.status, 0) << started.err;
    // The runner gave its interface address, link and the engine's MTU:
    // nothing of the test's own is done to it.
    EXPECT_EQ(run(in(client, "sh -c 'test $(cat /sys/class/net/utun8/mtu) = 1420'")), 0)
        << "the interface must have the MTU the engine pads for";

    // The first packets wait for the handshake: -w lets ping keep trying.
    EXPECT_EQ(run(in(client, "ping -c 3 -w 30 10.77.0.1")), 0);
    // The largest packet the interface takes crosses whole (1420 bytes, no fragments).
    EXPECT_EQ(run(in(client, "ping -c 1 -w 10 -M do -s 1392 10.77.0.1")), 0);
    auto iperfServer = launch({"/usr/bin/ip", "netns", "exec", server, "/usr/bin/iperf3", "-s", "-1", "-B", "10.77.0.1"});
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) { // its output is buffered: look at the socket instead
        listening = run(in(server, "sh -c \"ss -Hltn 'sport = :5201' | grep -q .\"")) == 0;
        if (!listening)
            usleep(50000);
    }
    ASSERT_TRUE(listening) << "iperf3 server did not start";
    EXPECT_EQ(run(in(client, "iperf3 -c 10.77.0.1 -t 2 --connect-timeout 10000")), 0);

    if (relay) {
        // The relay server dies and comes back on the same port: the relay
        // sees its connection end, and the silence watchdog's re-dial (at the
        // latest after 20 s without an answer) finds the new server.
        const std::string port = relayPort;
        relay.reset();
        std::vector<std::string> extra = relayExtra;
        extra.insert(extra.end(), {"--port", port});
        ASSERT_EQ(startRelay(relayKind, extra), port);
        EXPECT_EQ(run(in(client, "ping -c 1 -w 90 10.77.0.1")), 0) << "no answer after the relay server came back";
        std::ifstream log(dir + "/tunnel.log");
        std::string text((std::istreambuf_iterator<char>(log)), {});
        EXPECT_NE(text.find("网络变化:新-"), std::string::npos) << "no re-dial in the log";
    }

    const helpertest::ChildRun stopped = helper("stop");
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_NE(run(in(client, "ip link show utun8")), 0) << "the runner's interface outlived stop";
    EXPECT_FALSE(std::filesystem::exists(dir + "/zkprovider.pid"));
    EXPECT_NE(run("pgrep -f '^" + runtime + "/ZKProvider'"), 0) << "a runner process outlived stop";
}

INSTANTIATE_TEST_SUITE_P(Runner, RunnerE2E,
                         ::testing::Values(Via::Udp, Via::Tcp, Via::Kcp, Via::KcpLossy, Via::Ws, Via::Wss),
                         ([](const auto &info) {
                             static const char *const names[] = {"udp", "tcp", "kcp", "kcp_lossy", "ws", "wss"};
                             return std::string(names[static_cast<int>(info.param)]);
                         }));

} // namespace
