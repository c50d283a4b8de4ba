#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "AtomicFile.h"

#include "GameManager.h"
#include "LinesTestSupport.h"

using namespace linestest;

namespace {

QByteArray gamesJson(const QString &firstName)
{
    return QStringLiteral(R"([{"game_id": 1, "name": "%1", "en_name": "League", "keyword1": "lol"},
                              {"game_id": 2, "name": "绝地求生", "en_name": "PUBG"}])")
        .arg(firstName)
        .toUtf8();
}

const QByteArray kZonesJson = R"([{"game_id": 2, "game_zone_id": 21, "name": "亚服", "server_id": 5, "game_sort": 10},
                                  {"game_id": 1, "game_zone_id": 11, "name": "韩服", "server_id": 3, "game_sort": 50},
                                  {"game_id": 1, "game_zone_id": 12, "name": "日服", "server_id": 4, "game_sort": 10},
                                  {"game_id": 9, "game_zone_id": 91, "name": "孤服", "server_id": 6, "game_sort": 1}])";

struct Published
{
    QByteArray gameZip;
    QByteArray zoneZip;
    std::string gamePath;
    std::string zonePath;
};

std::vector<QString> zoneRows(const GameManager &manager)
{
    std::vector<QString> rows;
    for (const auto &zone : manager.model())
        rows.push_back(zone.gameRef.name + QLatin1Char('/') + zone.name);
    return rows;
}

} // namespace

class GameManagerTest : public ServiceFixture
{
public:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        caches = freshDir(QStringLiteral("caches"));
        store = storeFile.open();
    }

    // A "start" of the client: a new manager over the same Caches folder and store.
    std::unique_ptr<GameManager> start(const QString &resources = QStringLiteral(":/lines"))
    {
        store = storeFile.open();
        GameManager::Config config;
        config.cachesFolder = caches;
        config.resourceFolder = resources;
        config.store = store.get();
        config.clock = [] { return qint64(1700000000); };
        return std::make_unique<GameManager>(config);
    }

    // Puts archives on the fake service and announces them (with the given MD5s, or the true ones).
    Published publish(const std::string &tag, const QByteArray &games, const QByteArray &zones,
                      std::optional<QString> gameMd5 = {}, std::optional<QString> zoneMd5 = {})
    {
        return publishZips(tag, zipOf(QStringLiteral("games.json"), games), zipOf(QStringLiteral("game_zones.json"), zones),
                           gameMd5, zoneMd5);
    }
    Published publishZips(const std::string &tag, const QByteArray &gameZip, const QByteArray &zoneZip,
                          std::optional<QString> gameMd5 = {}, std::optional<QString> zoneMd5 = {})
    {
        Published p{gameZip, zoneZip, "files/games-" + tag + ".zip", "files/zones-" + tag + ".zip"};
        serve(p.gamePath, p.gameZip);
        serve(p.zonePath, p.zoneZip);
        announce(fileUrl(p.gamePath), gameMd5.value_or(md5Hex(p.gameZip)), fileUrl(p.zonePath),
                 zoneMd5.value_or(md5Hex(p.zoneZip)));
        return p;
    }
    void announce(const QString &gameUrl, const QString &gameMd5, const QString &zoneUrl, const QString &zoneMd5)
    {
        service->route("mac/game/GetGameFiles",
                       FakeService::Reply::ok({{"game_zip", gameUrl.toStdString()},
                                               {"game_zip_md5", gameMd5.toStdString()},
                                               {"game_zone_zip", zoneUrl.toStdString()},
                                               {"game_zone_zip_md5", zoneMd5.toStdString()}}));
    }

    // The start-up step: the game-files request, its reply to the manager, and
    // the wait for the end of the zone step.
    std::pair<bool, bool> update(GameManager &manager)
    {
        const auto result = call<GameListModel>("mac/game/GetGameFiles");
        std::optional<std::pair<bool, bool>> finished;
        QObject::connect(&manager, &GameManager::updateFinished, &manager,
                         [&](bool games, bool zones) { finished = std::make_pair(games, zones); });
        int successes = 0;
        manager.handleGameFiles(result, [&] { ++successes; }, [](const QString &) { ADD_FAILURE(); });
        EXPECT_EQ(successes, 1);
        EXPECT_TRUE(testenv::waitUntil([&] { return finished.has_value(); }, 20000));
        return finished.value_or(std::make_pair(false, false));
    }

    GameListModel recorded() const { return store->object<GameListModel>(QStringLiteral("gameList_Key"), GameListModel()); }

    StoreFile storeFile;
    std::unique_ptr<CryptStore> store;
    QString caches;
};

TEST_F(GameManagerTest, FirstStartWithoutServiceUsesTheShippedArchives)
{
    // The shipped archives are not encrypted, so any deployment password reads them.
    const auto manager = start();
    EXPECT_TRUE(QFile::exists(caches + QStringLiteral("/games.json")));
    EXPECT_TRUE(QFile::exists(caches + QStringLiteral("/game_zones.json")));
    ASSERT_FALSE(manager->gameModel().empty());
    ASSERT_FALSE(manager->model().empty());
    for (size_t i = 1; i < manager->model().size(); ++i)
        EXPECT_GE(manager->model()[i - 1].game_sort, manager->model()[i].game_sort);
    for (const auto &zone : manager->model())
        EXPECT_EQ(zone.gameRef.game_id, zone.game_id) << zone.name.toStdString();
    EXPECT_TRUE(manager->listModel().game_zip.isEmpty());
}

TEST_F(GameManagerTest, FirstDownloadUnpacksLinksAndSortsAndRecords)
{
    const QString resources = freshDir(QStringLiteral("no-resources"));
    const auto p = publish("v1", gamesJson(QStringLiteral("英雄联盟")), kZonesJson);
    auto manager = start(resources);
    EXPECT_TRUE(manager->model().empty());

    EXPECT_EQ(update(*manager), std::make_pair(true, true));
    EXPECT_EQ(zoneRows(*manager), (std::vector<QString>{"英雄联盟/韩服", "绝地求生/亚服", "英雄联盟/日服", "/孤服"}));
    EXPECT_EQ(manager->model()[3].gameRef.game_id, -1) << "a zone without its game keeps an empty game";
    EXPECT_EQ(readFile(caches + QStringLiteral("/game_zones.json")), kZonesJson);
    EXPECT_TRUE(QFile::exists(caches + QStringLiteral("/gameList1700000000.zip")));
    EXPECT_TRUE(QFile::exists(caches + QStringLiteral("/gameZoneList1700000000.zip")));
    EXPECT_EQ(recorded().game_zip_md5, md5Hex(p.gameZip));
    EXPECT_EQ(recorded().game_zone_zip_md5, md5Hex(p.zoneZip));
    EXPECT_EQ(fileRequests(p.gamePath), 1u);
    EXPECT_EQ(fileRequests(p.zonePath), 1u);
}

TEST_F(GameManagerTest, SameArchivesAreNotDownloadedAgain)
{
    const auto p = publish("v1", gamesJson(QStringLiteral("英雄联盟")), kZonesJson);
    update(*start());
    service->clearRequests();

    auto manager = start();
    EXPECT_EQ(manager->lastListModel().game_zip_md5, md5Hex(p.gameZip));
    EXPECT_EQ(update(*manager), std::make_pair(true, true));
    EXPECT_EQ(fileRequests(p.gamePath), 0u);
    EXPECT_EQ(fileRequests(p.zonePath), 0u);
    EXPECT_EQ(manager->model().size(), 4u);
    EXPECT_EQ(manager->gameModel().size(), 2u);
}

TEST_F(GameManagerTest, DigestsThatDifferOnlyInCaseCountAsNew)
{
    const auto p = publish("v1", gamesJson(QStringLiteral("英雄联盟")), kZonesJson);
    update(*start());
    service->clearRequests();

    announce(fileUrl(p.gamePath), md5Hex(p.gameZip).toUpper(), fileUrl(p.zonePath), md5Hex(p.zoneZip));
    auto manager = start();
    EXPECT_EQ(update(*manager), std::make_pair(true, true));
    EXPECT_EQ(fileRequests(p.gamePath), 1u) << "an upper-case digest is a different text";
    EXPECT_EQ(fileRequests(p.zonePath), 0u);
    EXPECT_EQ(recorded().game_zip_md5, md5Hex(p.gameZip).toUpper()) << "and it still checks the download";
}

TEST_F(GameManagerTest, NewGameVersionDownloadsOnlyTheGameArchiveAndRelinks)
{
    const auto v1 = publish("v1", gamesJson(QStringLiteral("英雄联盟")), kZonesJson);
    update(*start());
    service->clearRequests();

    const auto v2 = publishZips("v2", zipOf(QStringLiteral("games.json"), gamesJson(QStringLiteral("英雄联盟2"))), v1.zoneZip);
    auto manager = start();
    EXPECT_EQ(update(*manager), std::make_pair(true, true));
    EXPECT_EQ(fileRequests(v2.gamePath), 1u);
    EXPECT_EQ(fileRequests(v2.zonePath), 0u) << "the zone archive has the same MD5";
    EXPECT_EQ(zoneRows(*manager)[0], "英雄联盟2/韩服");
    EXPECT_EQ(recorded().game_zip_md5, md5Hex(v2.gameZip));
    EXPECT_EQ(recorded().game_zip, fileUrl(v2.gamePath));
    // The in-memory last model stays as it was read at this start.
    EXPECT_EQ(manager->lastListModel().game_zip_md5, md5Hex(v1.gameZip));
}

// Every start that downloads keeps its archives, but only the newest pair
// stays in the Caches folder.
TEST_F(GameManagerTest, ArchivesDoNotPileUpFromStartToStart)
{
    qint64 now = 1700000000;
    auto startAt = [&] {
        store = storeFile.open();
        GameManager::Config config;
        config.cachesFolder = caches;
        config.resourceFolder = QStringLiteral(":/lines");
        config.store = store.get();
        config.clock = [&now] { return now; };
        return std::make_unique<GameManager>(config);
    };
    // A file of another kind with a similar name is not the manager's.
    {
        QFile notes(caches + QStringLiteral("/gameListNotes.zip"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("x");
    }
    for (int version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        publish("v" + std::to_string(version), gamesJson(QStringLiteral("游戏%1").arg(version)),
                kZonesJson + QByteArray(version, ' '));
        auto manager = startAt();
        EXPECT_EQ(update(*manager), std::make_pair(true, true));
        const QStringList archives =
            QDir(caches).entryList({QStringLiteral("gameList*.zip"), QStringLiteral("gameZoneList*.zip")}, QDir::Files,
                                   QDir::Name);
        EXPECT_EQ(archives, (QStringList{QStringLiteral("gameList%1.zip").arg(now), QStringLiteral("gameListNotes.zip"),
                                         QStringLiteral("gameZoneList%1.zip").arg(now)}));
        now += 100;
    }
}

TEST_F(GameManagerTest, BadGameArchiveReplacesNothingAndIsTriedAgain)
{
    const auto v1 = publish("v1", gamesJson(QStringLiteral("英雄联盟")), kZonesJson);
    update(*start());
    const QByteArray goodGames = readFile(caches + QStringLiteral("/games.json"));

    const struct {
        const char *what;
        std::function<void(GameManagerTest &)> arrange;
    } cases[] = {
        {"MD5 mismatch", [](GameManagerTest &t) {
             t.publish("bad1", gamesJson(QStringLiteral("坏")), kZonesJson, QStringLiteral("0123456789abcdef0123456789abcdef"));
         }},
        {"missing file (404)", [](GameManagerTest &t) {
             const QByteArray zones = zipOf(QStringLiteral("game_zones.json"), kZonesJson);
             t.serve("files/zones-bad2.zip", zones);
             t.announce(t.fileUrl("files/missing.zip"), QStringLiteral("0123456789abcdef0123456789abcdef"),
                        t.fileUrl("files/zones-bad2.zip"), md5Hex(zones));
         }},
        {"wrong password", [](GameManagerTest &t) {
             const QByteArray games = zipOf(QStringLiteral("games.json"), gamesJson(QStringLiteral("坏")), "other");
             const QByteArray zones = zipOf(QStringLiteral("game_zones.json"), kZonesJson);
             t.serve("files/games-bad3.zip", games);
             t.serve("files/zones-bad3.zip", zones);
             t.announce(t.fileUrl("files/games-bad3.zip"), md5Hex(games), t.fileUrl("files/zones-bad3.zip"), md5Hex(zones));
         }},
        {"entry outside the folder", [](GameManagerTest &t) {
             const QByteArray games = *ZipArchive::pack({{"games.json", gamesJson(QStringLiteral("坏"))}, {"../escape.json", "[]"}}, kZipPassword);
             const QByteArray zones = zipOf(QStringLiteral("game_zones.json"), kZonesJson);
             t.serve("files/games-bad4.zip", games);
             t.serve("files/zones-bad4.zip", zones);
             t.announce(t.fileUrl("files/games-bad4.zip"), md5Hex(games), t.fileUrl("files/zones-bad4.zip"), md5Hex(zones));
         }},
        {"list that is not JSON", [](GameManagerTest &t) { t.publish("bad5", "not json", kZonesJson); }},
        {"address that is not http", [](GameManagerTest &t) {
             const QByteArray zones = zipOf(QStringLiteral("game_zones.json"), kZonesJson);
             t.serve("files/zones-bad6.zip", zones);
             t.announce(QStringLiteral("file:///etc/passwd"), QStringLiteral("0123456789abcdef0123456789abcdef"),
                        t.fileUrl("files/zones-bad6.zip"), md5Hex(zones));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(*this);
        auto manager = start();
        EXPECT_EQ(update(*manager), std::make_pair(false, true));
        EXPECT_EQ(readFile(caches + QStringLiteral("/games.json")), goodGames);
        EXPECT_EQ(zoneRows(*manager)[0], "英雄联盟/韩服") << "the old games stay loaded";
        EXPECT_EQ(recorded().game_zip_md5, md5Hex(v1.gameZip)) << "the failed archive is not recorded";
        EXPECT_FALSE(QFile::exists(QFileInfo(caches).path() + QStringLiteral("/escape.json")));
    }

    // The next start tries again and succeeds once the archive is right.
    service->clearRequests();
    const auto v2 = publish("v2", gamesJson(QStringLiteral("英雄联盟2")), kZonesJson);
    auto manager = start();
    EXPECT_EQ(update(*manager), std::make_pair(true, true));
    EXPECT_EQ(fileRequests(v2.gamePath), 1u);
    EXPECT_EQ(zoneRows(*manager)[0], "英雄联盟2/韩服");
}

TEST_F(GameManagerTest, DeletedZoneFileIsDownloadedEvenWithTheSameMd5)
{
    const auto p = publish("v1", gamesJson(QStringLiteral("英雄联盟")), kZonesJson);
    update(*start());
    ASSERT_TRUE(QFile::remove(caches + QStringLiteral("/game_zones.json")));
    service->clearRequests();

    auto manager = start(freshDir(QStringLiteral("no-resources")));
    EXPECT_TRUE(manager->model().empty());
    EXPECT_EQ(update(*manager), std::make_pair(true, true));
    EXPECT_EQ(fileRequests(p.gamePath), 0u);
    EXPECT_EQ(fileRequests(p.zonePath), 1u);
    EXPECT_EQ(manager->model().size(), 4u);
}

TEST_F(GameManagerTest, GameFilesFailureAndListReplies)
{
    auto manager = start();
    const struct { const char *what; FakeService::Reply reply; std::optional<QString> message; } cases[] = {
        {"service error", FakeService::Reply::error(100200, "维护中"), QStringLiteral("维护中")},
        {"dropped", FakeService::Reply::of(FakeService::Mode::Drop), QStringLiteral("网络错误,请重试")},
        {"list", FakeService::Reply::ok(nlohmann::json::array({{{"game_zip", "x"}}})), std::nullopt},
    };
    for (const auto &c : cases) {
        service->route("mac/game/GetGameFiles", c.reply);
        const auto result = call<GameListModel>("mac/game/GetGameFiles");
        std::optional<QString> failure;
        bool success = false;
        manager->handleGameFiles(result, [&] { success = true; }, [&](const QString &m) { failure = m; });
        EXPECT_FALSE(success) << c.what;
        EXPECT_EQ(failure, c.message) << c.what;
        EXPECT_FALSE(manager->isUpdating()) << c.what;
    }
}

TEST_F(GameManagerTest, LoadingTwiceKeepsEachGameOnce)
{
    auto manager = start();
    const size_t games = manager->gameModel().size();
    const size_t zones = manager->model().size();
    manager->loadGames();
    manager->loadGames();
    manager->loadZones();
    EXPECT_EQ(manager->gameModel().size(), games);
    EXPECT_EQ(manager->model().size(), zones);
}

TEST_F(GameManagerTest, UnreadableListsBecomeEmpty)
{
    auto manager = start();
    ASSERT_TRUE(AtomicFile::write(caches + QStringLiteral("/games.json"), "{\"not\": \"a list\"}"));
    manager->loadGames();
    manager->loadZones();
    EXPECT_TRUE(manager->gameModel().empty());
    ASSERT_FALSE(manager->model().empty());
    for (const auto &zone : manager->model())
        EXPECT_TRUE(zone.gameRef.name.isEmpty());
}
