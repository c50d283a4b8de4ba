#include "DemoGames.h"

#include <QCryptographicHash>

#include "FakeService.h"
#include "GameManager.h"
#include "ZipArchive.h"

namespace {

const char kGames[] = R"([
  {"game_id": 1, "name": "英雄联盟", "en_name": "League of Legends", "keyword1": "LOL", "keyword2": "lianmeng", "order": 1},
  {"game_id": 2, "name": "绝地求生", "en_name": "PUBG", "keyword1": "chiji", "keyword2": "battlegrounds", "order": 2},
  {"game_id": 3, "name": "原神", "en_name": "Genshin Impact", "keyword1": "ys", "keyword2": "mihoyo", "order": 3},
  {"game_id": 4, "name": "守望先锋", "en_name": "Overwatch", "keyword1": "OW", "keyword2": "blizzard", "order": 4},
  {"game_id": 5, "name": "永劫无间", "en_name": "Naraka", "keyword1": "naraka", "keyword2": "yongjie", "order": 5}
])";

const char kZones[] = R"([
  {"game_id": 1, "game_zone_id": 101, "name": "韩服", "en_name": "Korea", "server_id": 11, "game_sort": 90},
  {"game_id": 1, "game_zone_id": 102, "name": "日服", "en_name": "Japan", "server_id": 12, "game_sort": 80},
  {"game_id": 2, "game_zone_id": 201, "name": "亚服", "en_name": "Asia", "server_id": 21, "game_sort": 100},
  {"game_id": 2, "game_zone_id": 202, "name": "美服", "en_name": "North America", "server_id": 22, "game_sort": 70},
  {"game_id": 3, "game_zone_id": 301, "name": "国际服", "en_name": "Global", "server_id": 31, "game_sort": 85},
  {"game_id": 4, "game_zone_id": 401, "name": "亚服", "en_name": "Asia", "server_id": 41, "game_sort": 60},
  {"game_id": 5, "game_zone_id": 501, "name": "国际服", "en_name": "Global", "server_id": 51, "game_sort": 65}
])";

const char kRoutes[] = "1.0.0.0/24\n8.8.8.0/24\n104.16.0.0/13\n";

std::string md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

} // namespace

void installDemoGames(FakeService &service, const DemoLineOptions &options)
{
    using Reply = FakeService::Reply;
    const QByteArray password = GameManager::archivePassword();
    const QByteArray games = ZipArchive::pack({{QStringLiteral("games.json"), kGames}}, password).value_or(QByteArray());
    const QByteArray zones =
        ZipArchive::pack({{QStringLiteral("game_zones.json"), kZones}}, password).value_or(QByteArray());
    service.serveFile("files/gameList.zip", games.toStdString());
    service.serveFile("files/gameZoneList.zip", zones.toStdString());
    const std::string routes = options.routeFile.empty() ? std::string(kRoutes) : options.routeFile;
    service.serveFile("files/route.txt", routes, "text/plain");

    FakeService *svc = &service;
    service.route("mac/game/GetGameFiles", [svc, games, zones](const FakeService::Request &) {
        const std::string base = svc->baseUrl().toStdString();
        return Reply::ok({{"game_zip", base + "/files/gameList.zip"},
                          {"game_zip_md5", md5Hex(games)},
                          {"game_zone_zip", base + "/files/gameZoneList.zip"},
                          {"game_zone_zip_md5", md5Hex(zones)}});
    });
    service.route("mac/product/trigger", Reply::ok(nlohmann::json::object()));
    service.route("mac/server/GetLines", [svc, options, routes](const FakeService::Request &request) {
        const std::string zone = request.params.value(QStringLiteral("game_zone_id")).toString().toStdString();
        nlohmann::json lines = nlohmann::json::array();
        const struct { const char *name; const char *ip; const char *ping; } demo[] = {
            {"东京 01", "127.0.0.1", "36"}, {"香港 02", "127.0.0.2", "48"}, {"新加坡 03", "127.0.0.3", "72"}};
        const std::string port = std::to_string(options.port);
        int n = 0;
        for (const auto &d : demo) {
            ++n;
            lines.push_back({{"group_id", "1"},
                             {"line_id", zone + "-" + std::to_string(n)},
                             {"name", d.name},
                             {"entrance_ip", options.entrance.empty() ? std::string(d.ip) : options.entrance},
                             {"port", port},
                             {"ping", d.ping},
                             {"mode", "3"},
                             {"type", "1"},
                             {"username", kDemoLineUser},
                             {"password", kDemoLinePassword},
                             {"is_black", "0"},
                             {"dedicated_id", "0"},
                             {"entrance_id", std::to_string(n)},
                             {"export_id", std::to_string(n)}});
        }
        return Reply::ok({{"line_list", lines},
                          {"route_url", svc->baseUrl().toStdString() + "/files/route.txt"},
                          {"route_md5", md5Hex(QByteArray::fromStdString(routes))}});
    });
}
