/*
 * Runs TunnelHost end to end on loopback: a test hands it one end of a socket pair in place of a
 * TUN descriptor plus a JSON configuration, starts it on a thread, and watches what it reports
 * through a recording callback. The far side is a real engine with its own fake TUN, reached by
 * plain UDP or through a TCP, KCP or WebSocket test server. In every run Init comes first, then
 * Start, which blocks until the tunnel ends, then stop and join. Tests of timing replace the
 * clock, the interface list or the shared state before Init. Others use the process-wide host,
 * whose relay address the fixture sets and puts back.
 */
#include "support/ListeningSocket.h"
#include "RelayTestServers.h"
#include "TunnelTestSupport.h"

#include "TunnelHost.h"
#include "device/SetOperation.h"
#include "transport/websocket/WebSocketRelay.h"

#include "service/NetworkInterfaces.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tunnel::test {
namespace {

// Collects the tunnel's reports while the test thread polls them, so both sides go through the
// lock. Descriptors passed to CallFd belong to this object from then on.
struct RecordingCallback : TunnelCallback
{
    std::mutex lock;
    std::vector<int> statuses;
    std::vector<int> descriptors;
    std::vector<std::int64_t> up;
    std::vector<std::int64_t> down;
    // Closes every descriptor received and takes no lock, so the thread running Start must be
    // joined before this object dies. HostRun and the transport test both arrange that.
    ~RecordingCallback() override
    {
        for (int fd : descriptors)
            ::close(fd);
    }
    void CallDownFlow(std::int64_t bytes) override
    {
        std::lock_guard guard(lock);
        down.push_back(bytes);
    }
    void CallFd(int fd) override
    {
        std::lock_guard guard(lock);
        descriptors.push_back(fd);
    }
    void CallStatus(int code) override
    {
        std::lock_guard guard(lock);
        statuses.push_back(code);
    }
    void CallUpFlow(std::int64_t bytes) override
    {
        std::lock_guard guard(lock);
        up.push_back(bytes);
    }
    // Taking a pointer to member lets one locked function count either int list. The up and down
    // lists hold 64-bit values, so tests that look at them take the lock themselves.
    std::size_t count(std::vector<int> RecordingCallback::*list)
    {
        std::lock_guard guard(lock);
        return (this->*list).size();
    }
    std::size_t statusCount(int code)
    {
        std::lock_guard guard(lock);
        return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), code));
    }
};

// The server side: an engine in listening mode on loopback, its own FakeTun.
struct ServerEngine
{
    KeyPair keys = KeyPair::generate();
    // The client's pair is made here because the server must know its public half as its peer. The
    // fixture writes the private half into the client's configuration.
    KeyPair clientKeys = KeyPair::generate();
    FakeTun tun;
    SharedState shared;
    std::unique_ptr<Device> device;
    tunnel::Address address;

    ServerEngine()
    {
        DeviceOptions options;
        options.shared = &shared;
        device = Device::NewDevice(tun.take(), options);
        EXPECT_EQ(SetOperation(*device, {"own_private=" + base64(keys.privateKey), "own_public=" + base64(keys.publicKey),
                                         "their_public=" + base64(clientKeys.publicKey), "allowed_ip=0.0.0.0/0"}),
                  "");
        // Port 0 lets the system choose a free port, so the real address is known only after
        // ListenUDP and is copied from the device's socket below. Clients must dial that copy, not
        // this text.
        UdpAddress local;
        std::string error;
        ParseUDPEndpoint("127.0.0.1:0", local, error);
        EXPECT_TRUE(ListenUDP(*device, local, error)) << error;
        std::memcpy(&address.storage, device->conn()->localAddress().sockaddrPtr(), device->conn()->localAddress().length());
        address.length = device->conn()->localAddress().length();
        device->StartConnection();
    }
    // Closed here while tun and shared, which the device was built on, still exist.
    ~ServerEngine() { device->Close(); }
};

class HostFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/velto-host-XXXXXX";
        dir = mkdtemp(pattern);
        // With port 0 the relay of the process-wide host takes any free port, so tests do not
        // depend on one fixed port being available.
        TunnelHostTesting::setRelayListenAddress(TunnelHost::process(), "127.0.0.1:0");
    }
    void TearDown() override
    {
        // The process-wide host outlives this fixture, so the address is set back for whatever
        // runs next in the same process.
        TunnelHostTesting::setRelayListenAddress(TunnelHost::process(), "127.0.0.1:10086");
        std::filesystem::remove_all(dir);
    }

    // Joins the JSON text by hand without escaping, so endpoint must not contain quotes. The extra
    // text goes in just before the closing brace and must bring its own leading comma, as in
    // ,"flow_status":1. tsOffset is in seconds from now: 3600 gives an hour of service, 0 gives a
    // time that is already over.
    std::string config(const std::string &endpoint, std::int64_t tsOffset = 3600, const std::string &extra = "")
    {
        return "{\"own_private\":\"" + base64(server.clientKeys.privateKey) + "\",\"their_public\":\""
            + base64(server.keys.publicKey) + "\",\"endpoint\":\"" + endpoint + "\",\"log_path\":\"" + dir
            + "/tunnel.log\",\"device_type\":3,\"ts\":" + std::to_string(std::time(nullptr) + tsOffset)
            + ",\"sign\":\"secret-token\"" + extra + "}";
    }

    std::string serverEndpoint() const { return tunnel::toText(server.address); }

    std::string dir;
    ServerEngine server;
};

// An interface list with nothing the mobile rules look for; counts reads.
struct CountingInterfaces : InterfaceLister
{
    bool list(std::vector<NetworkInterface> &out, std::string &) override
    {
        ++reads;
        out = {{"lo", true, {"127.0.0.1/8"}}};
        return true;
    }
    std::atomic<int> reads {0};
};

// A tunnel of its own with a packet socket pair for its TUN device, run on
// a thread of the test.
struct HostRun
{
    // pair[1] goes to Init and pair[0] stays with the test. The host is only referenced, so it
    // must be declared before the HostRun and outlive it.
    TunnelHost &host;
    RecordingCallback callback;
    int pair[2] = {-1, -1};
    std::thread thread;

    explicit HostRun(TunnelHost &host) : host(host)
    {
        // SOCK_SEQPACKET keeps message boundaries: one write is one read, as with packets on a TUN
        // device. A stream socket could merge or split them.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    }
    // Ends the tunnel before the members go, since Start still uses callback until the join
    // returns. The thread is not joinable when Init failed or when the test has joined it already,
    // and then there is nothing to stop.
    ~HostRun()
    {
        if (thread.joinable()) {
            host.stop();
            thread.join();
        }
        ::close(pair[0]);
    }
    // Init answers at once with a text, empty on success. Start blocks for the life of the tunnel
    // and so gets a thread. A true result means the host was seen running, so a caller may move
    // the clock or send packets.
    bool start(const std::string &config)
    {
        std::string error = host.Init(pair[1], config);
        EXPECT_EQ(error, "");
        if (!error.empty())
            return false;
        thread = std::thread([this] { EXPECT_EQ(host.Start(callback), ""); });
        return waitFor([&] { return host.running(); });
    }
};

TEST_F(HostFixture, ConnectedIsReportedForTheFirstTunnelOfAProcessOnly)
{
    SharedState shared; // a process that has not connected yet
    TunnelHost host;
    TunnelHostTesting::setSharedState(host, &shared);
    // Both rounds use the same host and shared state, and the first HostRun is destroyed before
    // the second begins. Each round has a new recorder, so counts do not carry over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("tunnel " + std::to_string(round + 1));
        HostRun run(host);
        ASSERT_TRUE(run.start(config(serverEndpoint(), 3600, ",\"flow_status\":1")));
        // The tunnel starts its handshake by itself. A received-bytes report
        // above zero is queued after the server's answer, so a "connected"
        // report would have come before it.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard guard(run.callback.lock);
            return std::any_of(run.callback.down.begin(), run.callback.down.end(), [](auto bytes) { return bytes > 0; });
        }, std::chrono::seconds(30)));
        // The first round must give exactly one report with code 1. In the second round the shared
        // state has already seen a connection, so there must be none.
        EXPECT_EQ(run.callback.statusCount(1), round == 0 ? 1u : 0u);
    }
}

TEST_F(HostFixture, SilentServerIsRedialledAtTwentySecondsAndReportedBrokenAtTwentyOne)
{
    // A loopback socket that takes the tunnel's datagrams and never answers.
    int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // The manual clock starts at the real current second because config() derives ts from real
    // time. Starting elsewhere would shift the end of service.
    auto clock = std::make_shared<ManualClock>(WallTime(std::chrono::seconds(std::time(nullptr))));
    auto interfaces = std::make_shared<CountingInterfaces>();
    SharedState shared;
    TunnelHost host;
    TunnelHostTesting::setClock(host, clock);
    TunnelHostTesting::setInterfaceLister(host, interfaces);
    TunnelHostTesting::setSharedState(host, &shared);
    {
        // The inner block ends the tunnel before the interface count is read and the silent socket
        // is closed.
        HostRun run(host);
        ASSERT_TRUE(run.start(config(endpoint, 3600, ",\"interval_time\":20")));
        ASSERT_TRUE(waitFor([&] { return run.callback.count(&RecordingCallback::descriptors) == 1; }))
            << "the first socket";
        // Moves the clock through seconds 1 to 19, one short of the interval_time of 20, so that
        // the next single step is the one that must trigger the new dial.
        for (int second = 1; second < 20; ++second)
            clock->advance(std::chrono::seconds(1));
        EXPECT_EQ(run.callback.count(&RecordingCallback::descriptors), 1u) << "no re-dial before 20 s";
        clock->advance(std::chrono::seconds(1));
        EXPECT_TRUE(waitFor([&] { return run.callback.count(&RecordingCallback::descriptors) == 2; }))
            << "at 20 s the socket is replaced and its descriptor handed over";
        // Second 21 comes only after the second descriptor has been seen, so the two events are
        // tied to their own ticks.
        clock->advance(std::chrono::seconds(1));
        EXPECT_TRUE(waitFor([&] { return run.callback.statusCount(101) == 1; })) << "at 21 s: connection broken";
    }
    EXPECT_EQ(interfaces->reads, 0) << "the desktop flavour binds to any address and watches no network";
    ::close(silent);
}

TEST_F(HostFixture, EndOfServiceTimeReportsFourTimesAndEndsTheTunnel)
{
    struct Row
    {
        const char *what;
        int isIOS;
    };
    for (const Row &row : {Row {"desktop", 0}, Row {"mobile", 1}}) {
        SCOPED_TRACE(row.what);
        auto clock = std::make_shared<ManualClock>(WallTime(std::chrono::seconds(std::time(nullptr))));
        auto interfaces = std::make_shared<CountingInterfaces>();
        TunnelHost host;
        TunnelHostTesting::setClock(host, clock);
        TunnelHostTesting::setInterfaceLister(host, interfaces);
        HostRun run(host);
        // 7 s left (8 when the second turns meanwhile: the same ticks).
        ASSERT_TRUE(run.start(config(serverEndpoint(), 7, ",\"is_iOS\":" + std::to_string(row.isIOS))));
        for (int second = 1; second <= 25; ++second) {
            clock->advance(std::chrono::seconds(1));
            // The expected count is second / 5 - 1: one report at 10 s, two at 15 s, three at 20
            // s. At 5 s there are still 2 s of service left, so nothing is due. The report at 25 s
            // is left to the check after the join, because the tunnel ends then.
            if (second % 5 == 0 && second >= 10 && second < 25) {
                // Waiting here keeps the manual clock from running ahead of the tunnel's thread.
                ASSERT_TRUE(waitFor([&] { return run.callback.statusCount(102) == std::size_t(second / 5 - 1); }))
                    << second << " s";
            }
        }
        // No stop() is called, so this returns only if the tunnel ends by itself. It also leaves
        // the thread unjoinable, which makes HostRun's destructor skip its own stop.
        run.thread.join(); // Start returns by itself at 25 s
        EXPECT_EQ(run.callback.statusCount(102), 4u) << "the fourth report reaches the host before the end";
        EXPECT_FALSE(host.running());
        if (row.isIOS == 1) {
            EXPECT_GT(interfaces->reads, 0) << "the mobile flavour looks for a Wi-Fi or cellular address";
        } else {
            EXPECT_EQ(interfaces->reads, 0);
        }
    }
}

TEST_F(HostFixture, InitFaultsComeBackAsTexts)
{
    struct Row
    {
        const char *what;
        int fd;
        std::string config;
        std::string expected;
    };
    FakeTun tun;
    // Each expected text is compared exactly. In the row with the earliest time, subtracting the
    // current time from ts would overflow a 64-bit integer, and a wrapped result could look like
    // plenty of service left. The bad key row sets ts 60 s ahead so that expiry cannot be the
    // answer.
    std::vector<Row> rows{
        {"descriptor 0", 0, config("127.0.0.1:1"), "tun fd有误:0"},
        {"negative descriptor", -3, config("127.0.0.1:1"), "tun fd有误:-3"},
        {"service time over", 5, config("127.0.0.1:1", 0), "时间到期"},
        {"service time ended at the earliest time there is", 5,
         "{\"ts\":" + std::to_string(std::numeric_limits<std::int64_t>::min()) + "}", "时间到期"},
        {"second scheme separator", 5, config("tcp://127.0.0.1:1://x"), "invalid endpoint"},
        {"bad private key", 5,
         "{\"own_private\":\"abc\",\"ts\":" + std::to_string(std::time(nullptr) + 60) + "}", "private error"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(TunnelHost::process().Init(row.fd, row.config), row.expected);
    }
    // These have the wrong shape or value: an array for the object, a string for device_type, a
    // number for endpoint, text that is no JSON. Only a non-empty answer is required, as the
    // wording is not fixed here.
    for (const char *bad : {"[]", "{\"is_iOS\":300}", "{\"device_type\":\"3\"}", "{\"endpoint\":5}", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(TunnelHost::process().Init(5, bad), "") << "a fault must never read as success";
    }
}

TEST_F(HostFixture, ConfigurationInTheLogHasNoSecrets)
{
    FakeTun tun;
    int fd = dup(tun.hostFd()); // any descriptor the engine can hold
    ASSERT_EQ(TunnelHost::process().Init(fd, config("127.0.0.1:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in *>(&server.address.storage)->sin_port)))), "");
    std::ifstream log(dir + "/tunnel.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    // Shows that the log was really written and read. Without it the two searches below would also
    // pass on an empty or absent file.
    EXPECT_NE(text.find("init start"), std::string::npos);
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
    EXPECT_EQ(text.find(base64(server.clientKeys.privateKey)), std::string::npos);
    // Init succeeded on the process-wide host, so the tunnel is run and stopped once rather than
    // left initialised for the next test.
    RecordingCallback callback;
    std::thread run([&] { EXPECT_EQ(TunnelHost::process().Start(callback), ""); });
    ASSERT_TRUE(waitFor([&] { return TunnelHost::process().running(); }));
    TunnelHost::process().stop();
    run.join();
}

// The order must match the names array at the end, which is indexed by these values.
enum class Via { Udp, Tcp, Kcp, Ws };

class HostOverEachTransport : public HostFixture, public ::testing::WithParamInterface<Via>
{
};

namespace {

// Whether a UDP socket can be bound to 127.0.0.1:port right now.
bool udpPortFree(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No address reuse option is set, so the bind fails while another socket holds the port.
    // Failing to create a socket also counts as not free.
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

// Binds to port 0, reads back the port the system chose and closes the socket so that the relay
// can bind it. The port is not reserved after that.
unsigned short freeUdpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

TEST_P(HostOverEachTransport, PacketsCrossTheTunnelAndEveryRelayEndsWithIt)
{
    // The relay's local socket on a port of the test's: held while the
    // tunnel runs, free again once it has ended.
    const unsigned short relayPort = freeUdpPort();
    // Replaces the port 0 from SetUp, because udpPortFree needs to know which port to probe.
    TunnelHostTesting::setRelayListenAddress(TunnelHost::process(), "127.0.0.1:" + std::to_string(relayPort));
    // Stays null for plain UDP, which has no relay, and the port checks below are then skipped.
    std::unique_ptr<RelayTestServer> relayServer;
    std::string endpoint;
    // Each test server gets the engine's address to pass traffic on to, and the client dials the
    // test server instead. The scheme in front of the endpoint selects the transport, and plain
    // UDP has none.
    switch (GetParam()) {
    case Via::Udp: endpoint = tunnel::toText(server.address); break;
    case Via::Tcp:
        relayServer = std::make_unique<TcpUnframer>(server.address);
        endpoint = "tcp://" + relayServer->address();
        break;
    case Via::Kcp:
        relayServer = std::make_unique<KcpListener>(server.address);
        endpoint = "kcp://" + relayServer->address();
        break;
    case Via::Ws:
        relayServer = std::make_unique<WebSocketServer>(server.address, std::nullopt);
        endpoint = "ws://" + relayServer->address() + "/wg";
        break;
    }
    for (int round = 0; round < 2; ++round) { // a second tunnel starts clean
        SCOPED_TRACE("round " + std::to_string(round));
        // A packet socket pair stands in for the TUN device: one end to Init.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(TunnelHost::process().Init(pair[1], config(endpoint, 3600, ",\"flow_status\":1")), "");
        RecordingCallback callback;
        std::thread run([&] { EXPECT_EQ(TunnelHost::process().Start(callback), ""); });
        // Declared after run and callback, so it is destroyed before them. Destroying a
        // std::thread that is still joinable would terminate the whole test program. On the normal
        // path the thread is already joined and this does nothing.
        struct EndsTheRun { // also when an assertion leaves the round early
            std::thread &run;
            ~EndsTheRun()
            {
                if (run.joinable()) {
                    TunnelHost::process().stop();
                    run.join();
                }
            }
        } endsTheRun{run};

        // Each round's packet is its own: copies of the first round's, sent
        // while its handshake was under way, may still wait at the server, and
        // taking one of them for this round's would answer before this
        // tunnel's session exists.
        auto packet = ipv4Packet("10.9.0.2", "10.9.0.1", 300, static_cast<std::uint8_t>(0x40 + round));
        // Sends again on each attempt, since a packet may be lost before the session is up.
        // MSG_DONTWAIT keeps a full socket buffer from blocking the test. The inner loop reads
        // until 200 ms pass without a packet and skips any that differ, such as a leftover from
        // round 0 filled with 0x40 when round 1 expects 0x41.
        ASSERT_TRUE(waitFor([&] {
            ::send(pair[0], packet.data(), packet.size(), MSG_DONTWAIT);
            for (auto got = server.tun.read(std::chrono::milliseconds(200)); !got.empty();
                 got = server.tun.read(std::chrono::milliseconds(200))) {
                if (got == packet)
                    return true;
            }
            return false;
        }, std::chrono::seconds(30)));
        auto reply = ipv4Packet("10.9.0.1", "10.9.0.2", 900, 0x22);
        server.tun.write(reply);
        std::vector<std::uint8_t> back(2000);
        // The recv below would block without limit, so poll bounds the wait to 10 s and fails the
        // test instead.
        pollfd p {pair[0], POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 10000), 0);
        // Cutting the buffer to the received size makes the comparison check the length as well as
        // the bytes.
        back.resize(static_cast<std::size_t>(::recv(pair[0], back.data(), back.size(), 0)));
        EXPECT_EQ(back, reply);

        ASSERT_TRUE(waitFor([&] { return callback.count(&RecordingCallback::descriptors) >= 1; }));
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard guard(callback.lock);
            return !callback.up.empty();
        }));
        // Gives the later check its meaning: a port that was never taken would also be free after
        // the stop.
        if (relayServer) {
            EXPECT_FALSE(udpPortFree(relayPort)) << "the relay does not listen where the test looks";
        }
        // Stopped and joined by hand, because the port may be probed only after Start has
        // returned.
        TunnelHost::process().stop();
        run.join();
        ::close(pair[0]);
        if (relayServer) {
            // The relay ended with the tunnel: its listen port is free again
            // (the next round's relay takes the same one).
            EXPECT_TRUE(udpPortFree(relayPort)) << "the relay outlived its tunnel";
            // The same server object serves both rounds, so this round's sessions are dropped
            // before the next tunnel dials it.
            relayServer->dropSessions();
        }
    }
}

// The lambda stands in parentheses because the commas in its names list would otherwise split it
// into several macro arguments.
INSTANTIATE_TEST_SUITE_P(Host, HostOverEachTransport, ::testing::Values(Via::Udp, Via::Tcp, Via::Kcp, Via::Ws),
                         ([](const auto &info) {
                             static const char *const names[] = {"udp", "tcp", "kcp", "ws"};
                             return std::string(names[static_cast<int>(info.param)]);
                         }));

} // namespace
} // namespace tunnel::test
