/*
 * Tests the line manager against a fake service on loopback, from the trigger request through the
 * line list to the stored choice. The fixture connects the manager to a recording host, which
 * stands for the main window, and to an encrypted store in a file. Tests set the service's
 * replies, run fetch, then look at the recorded requests, the model and the host. A second store
 * and manager over the same file show what survives a restart. The last test also measures real
 * latencies in isolated networks and needs root.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <QtConcurrent/QtConcurrentRun>

#include "IsolatedNetwork.h"
#include "LatencyProbe.h"
#include "LineManager.h"
#include "LinesTestSupport.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "RecordingHost.h"
#include "RouteFileDownloader.h"

using namespace linestest;

namespace {

// The route values are deliberately wrong, so a test can tell whether a line kept its own or
// received those of the list. Names also go into the user name and password, which makes them easy
// to search for in the stored file.
nlohmann::json lineJson(const std::string &name, const std::string &ip, const std::string &ping = "")
{
    return {{"group_id", "g"},        {"line_id", name + "-id"}, {"name", name},     {"entrance_ip", ip},
            {"port", "1194"},         {"ping", ping},            {"username", "user-" + name},
            {"password", "secret-" + name}, {"mode", "3"},      {"is_black", "0"},
            {"route_url", "https://stale/route"}, {"route_md5", "stale"}};
}

// The ids 7, 70 and 700 differ, so a mix-up between game, server and zone shows in the request
// parameters.
GameZoneModel someZone()
{
    GameZoneModel zone;
    zone.game_id = 7;
    zone.server_id = 70;
    zone.game_zone_id = 700;
    zone.name = QStringLiteral("韩服");
    zone.gameRef.game_id = 7;
    zone.gameRef.name = QStringLiteral("英雄联盟");
    return zone;
}

} // namespace

// Gives each test a service, a host and a manager that are already connected. The default list
// holds two lines, one with a latency text and one without, and both default replies succeed, so a
// test changes only what it is about.
class LineManagerTest : public ServiceFixture
{
public:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // Has to follow the base SetUp, which clears the shared host.
        LineChoiceHost::setShared(&host);
        store = storeFile.open();
        manager = std::make_unique<LineManager>(store.get());
        // The services are the member id, the refresh of the server time and the ping information.
        // The member id is read at each call, so a test can change memberId between two fetches.
        manager->setServices({[this] { return memberId; }, [this] { ++serverTimeRefreshes; },
                              [] { return QStringLiteral("cGluZw=="); }});
        service->route("mac/product/trigger", FakeService::Reply::ok(nlohmann::json::object()));
        // Every test gets its own route file content, so the files never collide.
        routeBody = ("10.0.0.0/8\n" + QUuid::createUuid().toString()).toUtf8();
        serve("files/route.txt", routeBody);
        // Comes after routeBody is filled, because serveLines puts the checksum of the current
        // content into the reply.
        serveLines({lineJson("东京", "10.1.0.1", "35"), lineJson("香港", "10.1.0.2")});
    }
    void TearDown() override
    {
        // The stored file's path is derived from the content's checksum and is not part of the
        // test's own folders, so it is removed by that path.
        QFile::remove(RouteFileDownloader::routeFilePath(md5Hex(routeBody)));
        ServiceFixture::TearDown();
    }

    // Replaces the earlier reply for this path. The route address and checksum sit beside the list
    // and apply to all its lines.
    void serveLines(const nlohmann::json &lines)
    {
        service->route("mac/server/GetLines",
                       FakeService::Reply::ok({{"line_list", lines},
                                               {"route_url", fileUrl("files/route.txt").toStdString()},
                                               {"route_md5", md5Hex(routeBody).toStdString()}}));
    }

    struct Outcome
    {
        int successes = 0;
        QStringList failures;
    };
    // The line list page's call; waits for one of the two actions.
    Outcome fetch()
    {
        Outcome outcome;
        manager->trigger([&] { ++outcome.successes; }, [&](const QString &m) { outcome.failures << m; });
        // The actions arrive while waitUntil runs, so the counts are complete enough to return as
        // soon as one of them is not zero.
        EXPECT_TRUE(testenv::waitUntil([&] { return outcome.successes + outcome.failures.size() > 0; }, 20000));
        return outcome;
    }

    // The next start of the client: a new store over the same file, a new manager, an empty main window.
    std::unique_ptr<LineManager> restart(RecordingHost &newHost)
    {
        LineChoiceHost::setShared(&newHost);
        // The manager gets a plain pointer to store2, which has to outlive it. Calling restart
        // again replaces store2, so the manager from the call before must be gone by then.
        store2 = storeFile.open();
        auto next = std::make_unique<LineManager>(store2.get());
        next->restoreChoice();
        return next;
    }

    RecordingHost host;
    StoreFile storeFile;
    // Members are destroyed in reverse order, so the manager goes before the stores and the host
    // that it works with.
    std::unique_ptr<CryptStore> store, store2;
    std::unique_ptr<LineManager> manager;
    QString memberId = QStringLiteral("42");
    int serverTimeRefreshes = 0;
    QByteArray routeBody;
};

TEST_F(LineManagerTest, TriggerThenRefreshThenLinesWithTheirParameters)
{
    host.zone = someZone();
    ASSERT_EQ(fetch().successes, 1);

    const auto triggers = service->requests("mac/product/trigger");
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].params.value("member_id").toString(), "42");
    EXPECT_EQ(triggers[0].params.value("action").toString(), "open");
    EXPECT_EQ(serverTimeRefreshes, 1);

    const auto lines = service->requests("mac/server/GetLines");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].rejection.empty()) << lines[0].rejection;
    // The trigger has to reach the service no later than the line request.
    EXPECT_LE(triggers[0].time, lines[0].time);
    const QVariantMap &p = lines[0].params;
    const std::map<QString, QString> expected{
        {"mode", "3"},     {"ping_info", "cGluZw=="}, {"game_id", "7"},     {"server_id", "70"},
        {"game_zone_id", "700"}, {"member_id", "42"}, {"is_free", "0"},    {"is_lowconf", "0"},
        {"is_packetcapture", "0"}, {"is_vmachine", "0"},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(p.value(key).toString(), value) << key.toStdString();
    // With the three general parameters taken out, exactly the ten expected names may remain. The
    // loop above finds missing or wrong values, and this count finds additional ones.
    QSet<QString> keys(p.keyBegin(), p.keyEnd());
    keys -= QSet<QString>{QStringLiteral("ts"), QStringLiteral("sign"), QStringLiteral("token")};
    EXPECT_EQ(keys.size(), 10);
}

TEST_F(LineManagerTest, MissingZoneAndOddMemberIdsBecomeDefaults)
{
    // Leading digits are kept, so "12ab" is sent as 12, while text without them becomes 0.
    const struct { const char *member; const char *sent; } cases[] = {{"abc", "0"}, {"12ab", "12"}, {"", "0"}, {"0", "0"}};
    for (const auto &c : cases) {
        // Each round expects exactly one request, so those of the round before have to go.
        service->clearRequests();
        memberId = QString::fromUtf8(c.member);
        ASSERT_EQ(fetch().successes, 1);
        const auto lines = service->requests("mac/server/GetLines");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].params.value("member_id").toString(), c.sent) << c.member;
        // The host has no zone in this test: the game id is then -1, the other two ids 0.
        EXPECT_EQ(lines[0].params.value("game_id").toString(), "-1");
        EXPECT_EQ(lines[0].params.value("server_id").toString(), "0");
        EXPECT_EQ(lines[0].params.value("game_zone_id").toString(), "0");
    }
}

TEST_F(LineManagerTest, FirstLineIsChosenWhenNoneIs)
{
    ASSERT_EQ(fetch().successes, 1);
    ASSERT_EQ(manager->model().lineList.size(), 2u);
    EXPECT_TRUE(manager->model().lineList[0].selected);
    EXPECT_FALSE(manager->model().lineList[1].selected);
    EXPECT_EQ(host.lineUpdates, 1);
    EXPECT_EQ(host.line.name, "东京");
    EXPECT_EQ(host.line.ip, "10.1.0.1");
    EXPECT_EQ(host.line.password, "secret-东京");
    EXPECT_EQ(manager->lastSelection(), "g东京-id10.1.0.1东京");
    // Every line carries the list's route file, not its own.
    for (const WayModel &line : manager->model().lineList) {
        EXPECT_EQ(line.route_url, fileUrl("files/route.txt"));
        EXPECT_EQ(line.route_md5, md5Hex(routeBody));
    }
}

TEST_F(LineManagerTest, ChosenLineStaysWhenAListArrives)
{
    // A host line with an address counts as a choice already made, although the new list does not
    // contain it.
    host.line.ip = QStringLiteral("10.9.9.9");
    host.line.name = QStringLiteral("mine");
    ASSERT_EQ(fetch().successes, 1);
    EXPECT_EQ(host.lineUpdates, 0);
    EXPECT_EQ(host.line.name, "mine");
    EXPECT_EQ(manager->model().lineList.size(), 2u);
    EXPECT_FALSE(manager->model().lineList[0].selected);
    EXPECT_TRUE(manager->lastSelection().isEmpty());
}

TEST_F(LineManagerTest, EmptyLineListIsStoredAndSucceeds)
{
    serveLines(nlohmann::json::array());
    // The leftover line shows that an empty list replaces the old one instead of being ignored.
    manager->model().lineList.push_back(WayModel());
    ASSERT_EQ(fetch().successes, 1);
    EXPECT_TRUE(manager->model().lineList.empty());
    EXPECT_EQ(host.lineUpdates, 0);
}

TEST_F(LineManagerTest, FailuresReachTheFailureAction)
{
    // A service error passes its own message on, while a dropped connection gives the general
    // network message. The trigger request still succeeds in both cases, so the failure comes from
    // the line request.
    const struct { const char *what; FakeService::Reply reply; const char *message; } cases[] = {
        {"service error", FakeService::Reply::error(100300, "线路维护中"), "线路维护中"},
        {"dropped", FakeService::Reply::of(FakeService::Mode::Drop), "网络错误,请重试"},
    };
    for (const auto &c : cases) {
        service->route("mac/server/GetLines", c.reply);
        const Outcome outcome = fetch();
        EXPECT_EQ(outcome.successes, 0) << c.what;
        EXPECT_EQ(outcome.failures, QStringList{QString::fromUtf8(c.message)}) << c.what;
        EXPECT_TRUE(manager->model().lineList.empty()) << c.what;
    }
}

TEST_F(LineManagerTest, ListShapedReplyRunsNeitherAction)
{
    // The payload is the bare array instead of an object that holds line_list.
    service->route("mac/server/GetLines", FakeService::Reply::ok(nlohmann::json::array({lineJson("a", "10.0.0.1")})));
    bool called = false;
    manager->trigger([&] { called = true; }, [&](const QString &) { called = true; });
    ASSERT_TRUE(testenv::waitUntil([&] { return service->requests("mac/server/GetLines").size() == 1; }, 20000));
    // The request is recorded before its reply has been handled, so this gives a late action half
    // a second to appear. The result is ignored because running out of time is the expected
    // outcome.
    testenv::waitUntil([&] { return called; }, 500);
    EXPECT_FALSE(called);
    EXPECT_TRUE(manager->model().lineList.empty());
    EXPECT_EQ(host.lineUpdates, 0);
}

TEST_F(LineManagerTest, RouteFileIsStoredOnce)
{
    const QString path = RouteFileDownloader::routeFilePath(md5Hex(routeBody));
    ASSERT_EQ(fetch().successes, 1);
    ASSERT_TRUE(testenv::waitUntil([&] { return QFile::exists(path); }, 20000));
    EXPECT_EQ(readFile(path), routeBody);

    ASSERT_EQ(fetch().successes, 1);
    // The condition is never true, so this simply keeps events running for 300 ms, in which a
    // second download would show up. Requests were not cleared, so the count of one below covers
    // both fetches.
    testenv::waitUntil([] { return false; }, 300);
    EXPECT_EQ(fileRequests("files/route.txt"), 1u);
}

TEST_F(LineManagerTest, ChosenLineIsRememberedAcrossStarts)
{
    // Goes through the manager instead of setting host.zone, so that the zone is stored and the
    // restarted manager can find it.
    manager->chooseGameZone(someZone());
    EXPECT_EQ(host.zoneUpdates, 1);
    ASSERT_EQ(fetch().successes, 1);
    // The user picks the second line.
    for (WayModel &line : manager->model().lineList)
        line.selected = false;
    // The flags were cleared first so that the second line replaces the automatic choice of the
    // first.
    manager->choose(manager->model().lineList[1]);

    RecordingHost next;
    const auto restarted = restart(next);
    EXPECT_EQ(next.zone.game_zone_id, 700);
    EXPECT_EQ(next.zone.server_id, 70);
    EXPECT_EQ(next.zone.gameRef.name, "英雄联盟");
    EXPECT_EQ(next.line.name, "香港");
    EXPECT_EQ(next.line.ip, "10.1.0.2");
    EXPECT_EQ(next.line.username, "user-香港");
    EXPECT_EQ(next.line.password, "secret-香港");
    EXPECT_EQ(next.line.route_md5, md5Hex(routeBody));
    EXPECT_EQ(restarted->lastSelection(), "g香港-id10.1.0.2香港");

    // The credentials never reach the store's file.
    const QByteArray file = storeFile.fileBytes();
    // An empty file would pass the two checks below without proving anything.
    EXPECT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains("secret-")) << file.constData();
    EXPECT_FALSE(file.contains("user-")) << file.constData();
}

TEST_F(LineManagerTest, NewZoneOrSignOutForgetsTheLine)
{
    manager->chooseGameZone(someZone());
    ASSERT_EQ(fetch().successes, 1);
    ASSERT_FALSE(host.line.ip.isEmpty());

    // Differs from the first zone in the zone id alone, which is enough to drop the line.
    GameZoneModel other = someZone();
    other.game_zone_id = 701;
    manager->chooseGameZone(other);
    EXPECT_TRUE(host.line.ip.isEmpty());
    {
        RecordingHost next;
        // The returned manager is dropped at once; what counts is what restoreChoice has put into
        // the host.
        restart(next);
        EXPECT_EQ(next.zone.game_zone_id, 701);
        EXPECT_TRUE(next.line.ip.isEmpty());
        EXPECT_EQ(next.lineUpdates, 1) << "only the reset that comes with the zone";
    }

    // restart left the shared pointer on a host whose scope has ended, so it must point to a
    // living one before the sign-out is announced.
    LineChoiceHost::setShared(&host);
    NotificationCenter::defaultCenter().post(NotificationName::kLoginOutSuccess());
    RecordingHost afterSignOut;
    restart(afterSignOut);
    EXPECT_EQ(afterSignOut.zoneUpdates, 0);
    // No zone update and a game id of -1 mean that the zone was forgotten together with the line.
    EXPECT_EQ(afterSignOut.zone.game_id, -1);
}

class LineLatencyRoot : public LineManagerTest
{
};

// The remote configuration measures the areas off the main thread and the
// line request carries the results: a loopback area answers, a silent one
// reports "no answer".
TEST_F(LineLatencyRoot, LineRequestCarriesTheMeasuredAreaLatencies)
{
    if (!testenv::isRoot())
        GTEST_SKIP() << "needs root";
    struct Area { QString id; QString ip; int ping = -1; };
    std::vector<Area> areas{{QStringLiteral("1"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("2"), isolatednet::kSilentAddress}};
    std::vector<QFuture<void>> probes;
    // Each probe has a namespace of its own and writes only to its own area. The references stay
    // valid because the vector does not change size while the probes run.
    for (Area &area : areas)
        probes.push_back(QtConcurrent::run([&area] { isolatednet::run([&area] { area.ping = pingLatency(area.ip); }); }));
    for (auto &probe : probes)
        probe.waitForFinished();

    nlohmann::json list = nlohmann::json::array();
    for (const Area &area : areas)
        list.push_back({{"id", area.id.toStdString()}, {"ip", area.ip.toStdString()}, {"ping", std::to_string(area.ping)}});
    // Here ping_info is the base64 form of a JSON array with one object per area, and the
    // latencies are sent as text.
    const QString pingInfo = QString::fromLatin1(QByteArray::fromStdString(list.dump()).toBase64());
    // Replaces the three services from SetUp. The finished text is captured by value, so the
    // request carries exactly what was measured above.
    manager->setServices({[] { return QStringLiteral("42"); }, [] {}, [pingInfo] { return pingInfo; }});

    host.zone = someZone();
    ASSERT_EQ(fetch().successes, 1);
    const auto lines = service->requests("mac/server/GetLines");
    ASSERT_EQ(lines.size(), 1u);
    const QByteArray sent = QByteArray::fromBase64(lines[0].params.value("ping_info").toString().toLatin1());
    // With exceptions turned off, broken JSON gives a value that is not an array, so the next
    // check reports it together with the text.
    const auto decoded = nlohmann::json::parse(sent.toStdString(), nullptr, false);
    ASSERT_TRUE(decoded.is_array()) << sent.constData();
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0]["ip"], "127.0.0.1");
    EXPECT_LT(std::stoi(decoded[0]["ping"].get<std::string>()), LatencyProbe::kNoAnswer);
    EXPECT_EQ(decoded[1]["ip"], isolatednet::kSilentAddress.toStdString());
    // The silent area's missing answer arrives as the value 500.
    EXPECT_EQ(decoded[1]["ping"], "500");
    // The lines themselves show the service's latency texts.
    EXPECT_EQ(manager->model().lineList[0].pingText(), "35ms");
    // A line without a latency gets an empty text, not "ms" alone.
    EXPECT_EQ(manager->model().lineList[1].pingText(), "");
}
