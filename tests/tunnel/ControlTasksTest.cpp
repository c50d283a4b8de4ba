// The tunnel's control tasks on a manual clock: every hook records the second
// (counted from the start) at which it was called, and a row compares those
// lists with what the rules give.
#include "ControlTasks.h"

#include "TunnelTestSupport.h"
#include "device/SetOperation.h"
#include "service/NetworkInterfaces.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tunnel {
namespace {

using namespace std::chrono_literals;
using Seconds = std::vector<std::int64_t>;

// A fixed interface list; counts how often it is read.
class FakeInterfaces : public InterfaceLister
{
public:
    // By default the list is empty but readable. With fails set, every read reports an error
    // instead.
    explicit FakeInterfaces(std::vector<NetworkInterface> interfaces = {}, bool fails = false)
        : m_interfaces(std::move(interfaces)), m_fails(fails)
    {
    }
    bool list(std::vector<NetworkInterface> &out, std::string &error) override
    {
        // Failed reads are counted too; the rows with an unreadable list rely on it.
        ++calls;
        if (m_fails) {
            error = "no interfaces";
            return false;
        }
        out = m_interfaces;
        return true;
    }
    int calls = 0;

private:
    std::vector<NetworkInterface> m_interfaces;
    bool m_fails;
};

// One run of the tasks: settings in, per hook the seconds it was called at.
struct TaskRun
{
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The tasks read this through a pointer, so it must outlive them. As an atomic member it also
    // makes TaskRun impossible to copy or move, which keeps the this captured by the hooks valid.
    std::atomic<std::int64_t> lastReceiveTime {0};
    std::int64_t startSecond = 0;
    std::map<std::string, Seconds> calls;
    // Keyed by status code: 101 is the broken connection, 102 the end of the service time.
    std::map<int, Seconds> statuses;
    std::string socketAddress = "192.168.1.20:51000";
    std::shared_ptr<FakeInterfaces> interfaces = std::make_shared<FakeInterfaces>();
    // Declared after the clock, the call lists and lastReceiveTime, so the tasks are destroyed
    // before the things their hooks and pointer reach.
    std::unique_ptr<ControlTasks> tasks;

    ControlSettings settings;

    std::int64_t second() const { return clock->unixSeconds() - startSecond; }

    // A test fills in settings, socketAddress and interfaces first and then calls this once.
    // Changes to settings or to the interfaces pointer made afterwards do not reach the tasks,
    // except through what is shared.
    void start()
    {
        // Must be set before the tasks exist, because every hook works out its second from it.
        startSecond = clock->unixSeconds();
        lastReceiveTime = startSecond; // as the device's start sets it
        settings.clock = clock;
        settings.lastReceiveTime = &lastReceiveTime;
        settings.interfaces = interfaces;
        // A row that leaves the service time at 0 gets an hour, far beyond the longest run here
        // (103 s), so status 102 cannot slip into tests of other tasks. Negative values pass
        // through unchanged; a row cannot test 0 itself.
        if (settings.remainingSeconds == 0)
            settings.remainingSeconds = 3600;
        ControlHooks hooks;
        // Builds a hook that notes the second at which it is called, not the second at which it
        // was made. Only the pointer name is kept, so it must be a string literal. The lists have
        // no lock: hooks must not run while the test reads them.
        auto note = [this](const char *name) { return [this, name] { calls[name].push_back(second()); }; };
        hooks.status = [this](int code) { statuses[code].push_back(second()); };
        hooks.redial = note("redial");
        hooks.changeNetwork = note("changeNetwork");
        hooks.sendHandshake = note("sendHandshake");
        hooks.reportFlow = note("reportFlow");
        hooks.returnMemory = note("returnMemory");
        // Reads the member at each call, so the tasks see its current value.
        hooks.socketAddress = [this] { return socketAddress; };
        hooks.expired = note("expired");
        tasks = std::make_unique<ControlTasks>(settings, hooks);
        tasks->start();
    }
    // Moves the clock second by second; `heard` lists the seconds at which
    // the server is heard (as the receive path notes it).
    void runFor(int seconds, const Seconds &heard = {})
    {
        // Steps of one second give every recorded call its exact second. The reception is stored
        // after the clock has moved, so a check made inside advance() at second 15 still sees the
        // older time, and the one at 16 is the first to see the new one.
        for (int i = 0; i < seconds; ++i) {
            clock->advance(1s);
            for (std::int64_t at : heard)
                if (at == second())
                    lastReceiveTime = clock->unixSeconds();
        }
    }
    // A hook that was never called gives an empty list, which is what rows with no expected calls
    // compare with.
    Seconds of(const std::string &hook) { return calls[hook]; }
};

// Two rules meet here. A re-dial comes at each full 20 s of silence and does not restart the
// count; status 101 comes once the silence exceeds the limit, and does restart it. With limit 20
// that gives a re-dial at 20, 101 at 21, then 21 + 20 = 41 and 21 + 21 = 42. With limit 10 the
// count restarts at 11, 22 and 33, so it never reaches 20.
TEST(ControlTasks, SilenceIsRedialledEveryTwentySecondsAndReportedBrokenAfterTheLimit)
{
    struct Row
    {
        const char *what;
        std::int64_t intervalTime;
        // A relay connection calls redial where a direct one calls changeNetwork, at the same
        // seconds.
        bool useRelay = false;
        Seconds heard = {};
        // 45 s covers two full rounds at limit 20 (up to 42) and four at limit 10 (up to 44).
        int runFor = 45;
        // Lists left out of a row stay empty, so the row also claims that this hook was not
        // called.
        Seconds changeNetwork = {};
        Seconds redial = {};
        Seconds broken = {};
    };
    const std::vector<Row> rows{
        {.what = "limit 20: re-dial at 20, 101 at 21, and again from there",
         .intervalTime = 20,
         .changeNetwork = {20, 41},
         .broken = {21, 42}},
        {.what = "limit 20 through a relay", .intervalTime = 20, .useRelay = true, .redial = {20, 41}, .broken = {21, 42}},
        {.what = "limit 10: 101 at 11 and never a re-dial", .intervalTime = 10, .broken = {11, 22, 33, 44}},
        {.what = "limit 80", .intervalTime = 80, .runFor = 102, .changeNetwork = {20, 40, 60, 80, 101}, .broken = {81}},
        {.what = "a server heard at 15 s starts the count again",
         .intervalTime = 20,
         .heard = {15},
         .changeNetwork = {35},
         .broken = {36}},
        {.what = "a server heard every 10 s is never silent", .intervalTime = 20, .heard = {10, 20, 30, 40}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TaskRun run;
        run.settings.intervalTime = row.intervalTime;
        run.settings.useRelay = row.useRelay;
        run.start();
        run.runFor(row.runFor, row.heard);
        EXPECT_EQ(run.of("changeNetwork"), row.changeNetwork);
        EXPECT_EQ(run.of("redial"), row.redial);
        EXPECT_EQ(run.statuses[101], row.broken);
    }
}

TEST(ControlTasks, ServiceTimeEndsWithFourReportsFiveSecondsApartAndThenTheTunnel)
{
    struct Row
    {
        // The time left is checked every 5 s, so the first report falls on the first multiple of 5
        // at or after the end: 7 gives 10, 11 gives 15, and -30 gives 5. Three more follow at
        // intervals of 5 s.
        std::int64_t remainingSeconds;
        Seconds expired;
        // The second of the fourth report, which is also when the expired hook is called: 10 + 3 *
        // 5 = 25 for a remaining time of 7.
        std::int64_t end;
    };
    const std::vector<Row> rows{
        {7, {10, 15, 20, 25}, 25},
        {5, {5, 10, 15, 20}, 20},
        {10, {10, 15, 20, 25}, 25},
        {11, {15, 20, 25, 30}, 30},
        {-30, {5, 10, 15, 20}, 20}, // already over when the tunnel starts
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("remaining " + std::to_string(row.remainingSeconds));
        TaskRun run;
        run.settings.remainingSeconds = row.remainingSeconds;
        run.start();
        // The latest end is at 30, so at least 30 s remain in which a task that outlived the
        // tunnel would show up.
        run.runFor(60);
        EXPECT_EQ(run.statuses[102], row.expired);
        // The list has exactly one entry: the hook must not be called a second time.
        EXPECT_EQ(run.of("expired"), Seconds {row.end});
        // Every task ended with the tunnel: nothing ran after the end.
        for (const auto &[hook, seconds] : run.calls)
            for (std::int64_t at : seconds)
                EXPECT_LE(at, row.end) << hook;
        EXPECT_EQ(run.clock->pendingCount(), 0u);
    }
}

TEST(ControlTasks, EachFlavourRunsItsOwnTasks)
{
    struct Row
    {
        const char *what;
        bool mobile;
        bool useRelay;
        // Only the value 1 turns the reports on; 0 and 2 both leave them off.
        int flowStatus;
        Seconds returnMemory;
        Seconds reportFlow;
        // Counted on the fake list. The default socketAddress matters here, since the watch does
        // not read the list while there is no socket address.
        int interfaceReads; // the network watch, at 5 and 10 s
    };
    const Seconds everySecond {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<Row> rows{
        {"desktop: no memory return, no network watch", false, false, 0, {}, {}, 0},
        {"desktop with flow reports", false, false, 1, {}, everySecond, 0},
        {"mobile", true, false, 0, {2, 4, 6, 8, 10}, {}, 2},
        {"mobile through a relay: no network watch", true, true, 0, {2, 4, 6, 8, 10}, {}, 0},
        {"flow_status other than 1 reports nothing", false, false, 2, {}, {}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TaskRun run;
        run.settings.mobile = row.mobile;
        run.settings.useRelay = row.useRelay;
        run.settings.flowStatus = row.flowStatus;
        run.start();
        // 11 s takes in the watch's second read and the first handshake at 10, but not the next
        // handshake at 20.
        run.runFor(11);
        EXPECT_EQ(run.of("returnMemory"), row.returnMemory);
        EXPECT_EQ(run.of("reportFlow"), row.reportFlow);
        EXPECT_EQ(run.interfaces->calls, row.interfaceReads);
        EXPECT_EQ(run.of("sendHandshake"), Seconds {10}) << "every flavour renews the handshake every 10 s";
    }
}

TEST(ControlTasks, TheNetworkWatchFollowsANewWifiAddress)
{
    struct Row
    {
        const char *what;
        std::string socketAddress;
        std::vector<NetworkInterface> interfaces;
        bool listFails = false;
        // The hook only records and socketAddress stays as it was, so the same difference is found
        // again at the next check: 5 and then 10.
        Seconds changeNetwork = {};
    };
    const std::vector<Row> rows{
        {.what = "same address", .socketAddress = "192.168.1.20:51000", .interfaces = {{"en0", true, {"192.168.1.20/24"}}}},
        {.what = "a new 192. address",
         .socketAddress = "192.168.1.20:51000",
         .interfaces = {{"en0", true, {"fe80::1/64", "192.168.7.9/24"}}},
         .changeNetwork = {5, 10}},
        {.what = "a new 172. address",
         .socketAddress = "192.168.1.20:51000",
         .interfaces = {{"en0", true, {"172.16.0.3/16"}}},
         .changeNetwork = {5, 10}},
        {.what = "a socket on the cellular network, en0 without Wi-Fi",
         .socketAddress = "10.20.0.4:51000",
         .interfaces = {{"en0", true, {"10.0.0.5/8"}}, {"pdp_ip0", true, {"10.20.0.4/32"}}}},
        {.what = "192. on another interface", .socketAddress = "10.20.0.4:51000",
         .interfaces = {{"wlan0", true, {"192.168.7.9/24"}}}},
        {.what = "en0 unreadable", .socketAddress = "10.20.0.4:51000", .interfaces = {{"en0", false, {"192.168.7.9/24"}}}},
        {.what = "no socket yet", .socketAddress = "", .interfaces = {{"en0", true, {"192.168.7.9/24"}}}},
        {.what = "the list cannot be read", .socketAddress = "10.20.0.4:51000", .interfaces = {}, .listFails = true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TaskRun run;
        run.settings.mobile = true;
        run.socketAddress = row.socketAddress;
        // Must be replaced before start(), which hands the pointer to the tasks.
        run.interfaces = std::make_shared<FakeInterfaces>(row.interfaces, row.listFails);
        run.start();
        // The run ends well before 20 s, so a changeNetwork call here can only come from the watch
        // and not from silence.
        run.runFor(10);
        EXPECT_EQ(run.of("changeNetwork"), row.changeNetwork);
        // Without a socket address the check ends before reading the list; a read that fails still
        // counts as one of the two.
        EXPECT_EQ(run.interfaces->calls, row.socketAddress.empty() ? 0 : 2);
    }
}

TEST(ControlTasks, StopEndsEveryTaskAtOnce)
{
    TaskRun run;
    run.settings.mobile = true;
    // Together with mobile this has the optional tasks running as well when stop() is called.
    run.settings.flowStatus = 1;
    run.start();
    run.runFor(3);
    run.tasks->stop();
    EXPECT_EQ(run.clock->pendingCount(), 0u) << "no ticker left on the clock";
    // A copy, so the comparison covers every hook and second recorded before the stop.
    auto before = run.calls;
    run.runFor(100);
    EXPECT_EQ(run.calls, before);
    // Stopping is not reported as a broken connection or as the end of the service time.
    EXPECT_TRUE(run.statuses.empty());
}

TEST(LocalAddressChoice, MobileSearchesEveryOtherCallForWifiThenCellular)
{
    struct Row
    {
        const char *what;
        bool mobile;
        std::vector<NetworkInterface> interfaces;
        std::string found; // what the 1st and 3rd call answer; the 2nd answers ""
        bool listFails = false;
    };
    const std::vector<Row> rows{
        {"desktop never searches", false, {{"en0", true, {"192.168.1.20/24"}}}, ""},
        {"Wi-Fi address", true, {{"en0", true, {"fe80::1/64", "192.168.1.20/24"}}}, "192.168.1.20"},
        {"the last Wi-Fi address wins", true, {{"en0", true, {"192.168.1.20/24", "172.16.0.3/16"}}}, "172.16.0.3"},
        {"en0 10. is not Wi-Fi", true, {{"en0", true, {"10.0.0.5/8"}}}, ""},
        {"cellular first address", true, {{"pdp_ip0", true, {"10.20.0.4/32", "10.20.0.5/32"}}}, "10.20.0.4"},
        {"cellular 100.64. is not 10.", true, {{"pdp_ip0", true, {"100.64.0.1/10"}}}, ""},
        {"cellular only as the first address", true, {{"pdp_ip0", true, {"fe80::2/64", "10.20.0.4/32"}}}, ""},
        {"Wi-Fi before cellular", true,
         {{"pdp_ip0", true, {"10.20.0.4/32"}}, {"en0", true, {"192.168.1.20/24"}}}, "192.168.1.20"},
        {"en0 unreadable, cellular taken", true,
         {{"en0", false, {"192.168.1.20/24"}}, {"pdp_ip0", true, {"10.20.0.4/32"}}}, "10.20.0.4"},
        {"en0 without addresses", true, {{"en0", true, {}}}, ""},
        {"other names ignored", true, {{"wlan0", true, {"192.168.1.20/24"}}, {"eth0", true, {"10.1.1.1/8"}}}, ""},
        {"the list cannot be read", true, {}, "", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto interfaces = std::make_shared<FakeInterfaces>(row.interfaces, row.listFails);
        // A new object for each row, because the alternation depends on how many calls it has had.
        LocalAddressChoice choice(row.mobile, interfaces);
        EXPECT_EQ(choice.GetNetworkInterface(), row.found);
        EXPECT_EQ(choice.GetNetworkInterface(), "") << "every second call binds to any address";
        EXPECT_EQ(choice.GetNetworkInterface(), row.found);
        // The first and third call each read the list anew, the second not at all. Desktop neither
        // reads nor counts.
        EXPECT_EQ(interfaces->calls, row.mobile ? 2 : 0);
        EXPECT_EQ(choice.queryCount(), row.mobile ? 3 : 0);
    }
}

TEST(LocalAddressChoice, TheSystemListHoldsLoopbackInPrefixNotation)
{
    std::vector<NetworkInterface> interfaces;
    std::string error;
    ASSERT_TRUE(InterfaceLister::system()->list(interfaces, error)) << error;
    // The fake lists write addresses as "address/prefix length"; this checks that the real one
    // uses the same form, on an address that a Linux machine normally has.
    bool loopback = false;
    for (const NetworkInterface &entry : interfaces)
        for (const std::string &address : entry.addresses)
            loopback = loopback || address == "127.0.0.1/8";
    EXPECT_TRUE(loopback);
}

TEST(ChangeNetwork, AChangeWithinThreeSecondsOfTheLastIsDropped)
{
    auto clock = std::make_shared<ManualClock>();
    const auto own = test::KeyPair::generate();
    const auto their = test::KeyPair::generate();
    auto device = Device::NewDevice(nullptr, optionsWith(clock));
    ASSERT_EQ(SetOperation(*device, {"own_private=" + test::base64(own.privateKey), "their_public=" + test::base64(their.publicKey),
                                     "endpoint=127.0.0.1:40001"}),
              "");
    // Taken after the configuration, since opening a socket may move the clock on.
    const std::int64_t start = clock->unixSeconds();
    struct Row
    {
        // The 3 s run from the last change that was let through, and a dropped one does not extend
        // them: the attempt at 2 is dropped, yet 3 passes because it counts from 0. The malformed
        // endpoint at 6 is let through, so 8 is dropped (2 s later) and 9 passes.
        std::int64_t at; // seconds after the first change
        std::string endpoint;
        // The same address as in the row before means the change was dropped or failed.
        std::string remote; // where the socket points afterwards
    };
    const std::vector<Row> rows{
        {0, "127.0.0.1:40002", "127.0.0.1:40002"},
        {0, "127.0.0.1:40003", "127.0.0.1:40002"}, // same second: dropped
        {2, "127.0.0.1:40003", "127.0.0.1:40002"}, // 2 s later: dropped
        {3, "127.0.0.1:40003", "127.0.0.1:40003"}, // 3 s after the first: applied
        {6, "not an endpoint", "127.0.0.1:40003"}, // applied and failed, yet it counts
        {8, "127.0.0.1:40004", "127.0.0.1:40003"},
        {9, "127.0.0.1:40004", "127.0.0.1:40004"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.at) + " s: " + row.endpoint);
        // Read anew for each row, because the clock may already be past the last row's second; it
        // is only ever moved forward.
        const std::int64_t now = clock->unixSeconds() - start;
        if (row.at > now)
            clock->advance(std::chrono::seconds(row.at - now)); // replacing a socket may itself move the clock on
        device->ChangeNetwork(row.endpoint);
        // A failed change must leave the earlier socket in place, so there is one after every row.
        ASSERT_TRUE(device->conn());
        EXPECT_EQ(device->conn()->remoteAddress().toString(), row.remote);
    }
    // The guard belongs to the tunnel: the next device changes at once.
    auto next = Device::NewDevice(nullptr, optionsWith(clock));
    ASSERT_EQ(SetOperation(*next, {"own_private=" + test::base64(own.privateKey), "their_public=" + test::base64(their.publicKey),
                                   "endpoint=127.0.0.1:40001"}),
              "");
    // The test has not advanced the clock since the change at 9 s, so a guard shared between
    // devices would drop this one.
    next->ChangeNetwork("127.0.0.1:40005");
    EXPECT_EQ(next->conn()->remoteAddress().toString(), "127.0.0.1:40005");
    next->Close();
    device->Close();
}

} // namespace
} // namespace tunnel
