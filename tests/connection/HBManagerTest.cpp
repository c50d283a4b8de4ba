/*
 * Runs HBManager against a FakeService on a manual clock, so ping times can be checked to the
 * millisecond. The manager reads tunnel status and ping interval through callbacks that look at
 * fixture members, so a test changes a member and the manager sees the new value the next time it
 * asks. A test calls start, advances the clock to fire timers, then waits in real time for the
 * request or answer before it counts anything. Counts come from the requests the service recorded,
 * and stop broadcasts arrive through the shared NotificationCenter.
 */
#include <gtest/gtest.h>

#include "ConnectionTestSupport.h"
#include "DeploymentSettings.h"
#include "DomainManager.h"
#include "FakeService.h"
#include "HBManager.h"
#include "HelpManager.h"
#include "base/ManualTimeSource.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"

using namespace conntest;

namespace {

const std::string kPing = "mac/member/PingLink";
const std::string kStart = "mac/server/Start";
const std::string kErrorLog = "mac/Report/ErrorLog";

GameZoneModel zone(qint64 id)
{
    GameZoneModel z;
    z.game_zone_id = id;
    return z;
}

} // namespace

class HeartbeatFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The keys are generated once for the process and reused, while every test still gets a
        // service of its own.
        static FakeService::Keys keys = FakeService::generateKeys();
        service = std::make_unique<FakeService>(keys);
        ASSERT_TRUE(service->start());
        // These singletons outlive a test, so both are set up again for this test's service before
        // the manager is created.
        DeploymentSettings::shared().setValues(service->clientSettings());
        DomainManager::shared().resetForTesting();
        // Default answers with an empty object. A test that needs a failure routes the same path
        // again before its first ping.
        service->route(kPing, FakeService::Reply::ok(nlohmann::json::object()));
        service->route(kStart, FakeService::Reply::ok(nlohmann::json::object()));
        service->route(kErrorLog, FakeService::Reply::ok(nlohmann::json::object()));

        hb = std::make_unique<HBManager>();
        hb->setStatusSource([this] { return status; });
        hb->setPingTimeSource([this] { return pingTime; });
        hb->setMessagePresenter([this](const QString &m) { messages << m; });
        QObject::connect(hb.get(), &HBManager::pingAnswered, &observer, [this](bool) { ++answers; });
        NotificationCenter::defaultCenter().addObserver(NotificationName::stopForHB(), &observer,
                                                        [this](const Notification &) {
                                                            ++stopBroadcasts;
                                                            // Records how many error reports had arrived at the
                                                            // moment of the broadcast. Counting after the wait
                                                            // could not show which of the two came first.
                                                            reportsAtStop = count(kErrorLog);
                                                        });
    }
    void TearDown() override
    {
        // The manager goes first because its callbacks read fixture members. The observer must
        // leave the shared center as well, or a later broadcast would reach a destroyed fixture.
        hb.reset();
        NotificationCenter::defaultCenter().removeObservers(&observer);
        service->stop();
    }

    size_t count(const std::string &path) const { return service->requests(path).size(); }
    void advance(qint64 ms) { clock.advance(ms); }
    // Waits until n pings have had their answer.
    bool answered(int n) { return testenv::waitUntil([&] { return answers == n; }, 20000); }

    ManualTimeSource clock;
    std::unique_ptr<FakeService> service;
    std::unique_ptr<HBManager> hb;
    VPNStatus status = VPNStatus::connecting;
    double pingTime = 90.0;
    QStringList messages;
    int stopBroadcasts = 0;
    size_t reportsAtStop = 0; // error reports the service had when the stop was broadcast
    int answers = 0;
    QObject observer;
};

TEST_F(HeartbeatFixture, FirstPingAndStartReportAfter15SecondsWithTheirParameters)
{
    hb->start(line(), zone(31));
    // One millisecond short of the delay, so the next advance(1) proves that the timers fire at
    // exactly 15000 ms and not earlier.
    advance(14999);
    EXPECT_EQ(count(kPing), 0u);
    EXPECT_EQ(count(kStart), 0u);
    advance(1);
    ASSERT_TRUE(testenv::waitUntil([&] { return count(kPing) == 1 && count(kStart) == 1; }));

    const auto ping = service->requests(kPing).front();
    EXPECT_TRUE(ping.rejection.empty()) << ping.rejection;
    EXPECT_EQ(ping.method, "POST");
    const QVariantMap expectedPing{
        {"speed", "1"},          {"line_id", "77"},      {"mode", "3"},         {"dedicated_id", "5"},
        {"line_port", "1194"},   {"entrance_ip", "198.51.100.10"},             {"entrance_id", "11"},
        {"export_id", "12"},     {"game_zone_id", "31"}, {"account", "line-user"}, {"speed_times", "1"},
        {"netflow", "1"},
    };
    // Only the listed keys are compared, so an extra parameter would pass unnoticed here. That is
    // why the absence of a password is checked separately below.
    for (auto it = expectedPing.begin(); it != expectedPing.end(); ++it)
        EXPECT_EQ(ping.params.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();

    const auto start = service->requests(kStart).front();
    const QVariantMap expectedStart{{"line_id", "77"}, {"entrance_id", "11"}, {"export_id", "12"},
                                    {"game_zone_id", "31"}, {"port", "1194"}, {"mode", "3"}, {"mode_type", "1"}};
    for (auto it = expectedStart.begin(); it != expectedStart.end(); ++it)
        EXPECT_EQ(start.params.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    EXPECT_FALSE(start.params.contains("password"));
    EXPECT_FALSE(ping.params.contains("password"));
}

TEST_F(HeartbeatFixture, SuccessfulPingsFollowTheConfiguredInterval)
{
    hb->start(line(), zone(1));
    advance(15000);
    ASSERT_TRUE(answered(1));
    advance(89999);
    EXPECT_EQ(count(kPing), 1u);
    advance(1);
    ASSERT_TRUE(answered(2));
    // The wait for the third ping was already scheduled at 90 s when the second was answered, so
    // it still needs the full 90000 ms. Only the answer to the third ping schedules with 30 s.
    pingTime = 30.0; // a new remote configuration: the next scheduling uses it
    advance(90000);
    ASSERT_TRUE(answered(3));
    advance(30000);
    ASSERT_TRUE(answered(4));
    EXPECT_EQ(count(kStart), 1u);
    EXPECT_EQ(stopBroadcasts, 0);
}

TEST_F(HeartbeatFixture, AnErrorReplyShowsTheMessageBroadcastsAStopAndReports)
{
    service->route(kPing, FakeService::Reply::error(4001, "线路已到期"));
    hb->start(line(), zone(1));
    advance(15000);
    ASSERT_TRUE(testenv::waitUntil([&] { return stopBroadcasts == 1; }));
    EXPECT_EQ(messages, QStringList{QStringLiteral("线路已到期")});
    ASSERT_TRUE(testenv::waitUntil([&] { return count(kErrorLog) == 1; }));
    const auto report = service->requests(kErrorLog).front();
    // The report carries its own error code; the service's code 4001 appears only inside
    // error_msg, in front of the service's text.
    EXPECT_EQ(report.params.value("error_code").toString(), QStringLiteral("2000"));
    EXPECT_EQ(report.params.value("error_msg").toString(), QStringLiteral("错误码:4001,线路已到期"));
    EXPECT_EQ(report.params.value("error_type").toString(), QStringLiteral("40000"));
    EXPECT_FALSE(hb->needHB());
    // 200 s is longer than two 90 s intervals, so a timer that survived the error would have sent
    // another ping by now.
    advance(200000);
    EXPECT_EQ(count(kPing), 1u);
}

// The stop takes the tunnel down, and the report may travel through it: the
// report has reached the service before the stop is broadcast, and a report
// that fails does not hold the stop back.
TEST_F(HeartbeatFixture, TheErrorReportIsDoneBeforeTheStopBroadcast)
{
    for (const bool reportAnswered : {true, false}) {
        SCOPED_TRACE(reportAnswered ? "report answered" : "report dropped");
        service->route(kPing, FakeService::Reply::error(4001, "线路已到期"));
        service->route(kErrorLog, reportAnswered ? FakeService::Reply::ok(nlohmann::json::object())
                                                 : FakeService::Reply::of(FakeService::Mode::Drop));
        // Reports add up over both passes, so each pass compares with its own starting count: 0
        // then 1 in the first, 1 then 2 in the second. A dropped report counts too, since the
        // service records the request before leaving it unanswered.
        const size_t before = count(kErrorLog);
        stopBroadcasts = 0;
        hb->start(line(), zone(1));
        advance(15000);
        ASSERT_TRUE(testenv::waitUntil([&] { return stopBroadcasts == 1; }));
        EXPECT_EQ(reportsAtStop, before + 1);
    }
}

TEST_F(HeartbeatFixture, ATransportFailureEndsTheHeartbeatQuietly)
{
    service->route(kPing, FakeService::Reply::of(FakeService::Mode::Drop));
    bool ended = false;
    hb->start(line(), zone(1));
    advance(15000);
    ASSERT_TRUE(testenv::waitUntil([&] { return count(kPing) == 1; }));
    // The request reaching the service is not yet the failure: the manager must still notice that
    // no answer comes, which takes real time and not clock time.
    ended = testenv::waitUntil([&] { return !hb->needHB(); }, 20000);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(stopBroadcasts, 0);
    EXPECT_EQ(count(kErrorLog), 0u);
    advance(200000);
    EXPECT_EQ(count(kPing), 1u);
}

TEST_F(HeartbeatFixture, OneHeartbeatAtATimeForTheLatestLine)
{
    hb->start(line(), zone(1));
    advance(5000);
    WayModel second = line();
    second.line_id = QStringLiteral("88");
    hb->start(second, zone(2));
    advance(10000); // 15 s after the first start: the first heartbeat is gone
    EXPECT_EQ(count(kPing), 0u);
    // Now 20 s after the first start and 15 s after the second, so this ping belongs to the second
    // line.
    advance(5000);
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(service->requests(kPing).front().params.value("line_id").toString(), QStringLiteral("88"));
    advance(90000);
    ASSERT_TRUE(answered(2));
    EXPECT_EQ(count(kPing), 2u);
    EXPECT_EQ(count(kStart), 1u);
}

TEST_F(HeartbeatFixture, TheHeartbeatStopsWithTheTunnel)
{
    hb->start(line(), zone(1));
    advance(15000);
    ASSERT_TRUE(answered(1));
    // The notification is posted without a status, so the new value must be in place before the
    // post for the manager to read it through its status source.
    status = VPNStatus::off;
    NotificationCenter::defaultCenter().post(HelpManager::serviceVPNStatusNotification());
    QCoreApplication::processEvents();
    EXPECT_FALSE(hb->needHB());
    advance(200000);
    EXPECT_EQ(count(kPing), 1u);
}

TEST_F(HeartbeatFixture, NoPingWhenTheTunnelIsAlreadyOff)
{
    status = VPNStatus::off;
    hb->start(line(), zone(1));
    advance(15000);
    EXPECT_EQ(count(kPing), 0u);
    EXPECT_FALSE(hb->needHB());
}

TEST_F(HeartbeatFixture, TheLineIsCopiedAtTheStart)
{
    WayModel way = line();
    hb->start(way, zone(1));
    way.line_id = QStringLiteral("changed");
    EXPECT_EQ(hb->model().line_id, QStringLiteral("77"));
}

TEST(HeartbeatInterval, UnusableIntervalsFallBackTo90Seconds)
{
    HBManager hb;
    for (double v : {90.0, 0.0, -5.0, 0.5, std::nan(""), 12.25}) {
        hb.setPingTimeSource([v] { return v; });
        // Intervals below one second, and values that are not finite, give 90000 ms. A usable
        // fraction is kept: 12.25 s becomes 12250 ms, while 0.5 s falls back.
        const qint64 expected = (std::isfinite(v) && v >= 1.0) ? qint64(v * 1000) : 90000;
        EXPECT_EQ(hb.pingIntervalMs(), expected) << v;
    }
}
