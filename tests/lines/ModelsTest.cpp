/*
 * Checks how the game, line and route models are filled from JSON, how GameSearch filters zones,
 * and how a few derived texts are built. Most tests send a literal through mapObject, assert that
 * the mapping as a whole succeeded, and then compare single fields, because a badly typed value
 * may cost only its own field or list. The search tests build their zones by hand with the helpers
 * below, so they do not depend on JSON keys. The tests share no variables, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include "AreaLineListModel.h"
#include "GameSearch.h"
#include "GameZoneModel.h"
#include "LineInfoModel.h"
#include "LineListModel.h"
#include "TestEnv.h"
#include "RouteTable.h"
#include "VPNRouteInfoModel.h"
#include "VPNRouteListModel.h"
#include "WayModel.h"

namespace {

// The zone's game_id comes from the argument, not from the game, so a zone can refer to a game it
// has no data for: zone(9, "孤服", GameModel()) has game_id 9 while gameRef.game_id stays -1.
GameZoneModel zone(qint64 gameId, const QString &zoneName, GameModel game)
{
    GameZoneModel z;
    z.game_id = gameId;
    z.name = zoneName;
    z.gameRef = std::move(game);
    return z;
}

GameModel game(qint64 id, const QString &name, const QString &en, const QString &k1, const QString &k2)
{
    GameModel g;
    g.game_id = id;
    g.name = name;
    g.en_name = en;
    g.keywords1 = k1;
    g.keywords2 = k2;
    return g;
}

// Joins game and zone name with a slash, so a comparison shows both which zones were kept and
// their order. A zone without game data yields a leading slash, such as "/孤服".
std::vector<QString> zoneNames(const std::vector<GameZoneModel> &zones)
{
    std::vector<QString> names;
    for (const auto &z : zones)
        names.push_back(z.gameRef.name + QLatin1Char('/') + z.name);
    return names;
}

} // namespace

TEST(GameModels, MapTheirKeysAndKeepDefaults)
{
    // The JSON keys are keyword1 and keyword2, while the fields are keywords1 and keywords2.
    // Naming the keys after the fields would leave both fields empty.
    const auto g = mapObject<GameModel>(QStringLiteral(
        R"({"game_id": 7, "name": "原神", "en_name": "Genshin", "keyword1": "ys", "keyword2": "mhy", "order": 3})"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->game_id, 7);
    EXPECT_EQ(g->keywords1, "ys");
    EXPECT_EQ(g->keywords2, "mhy");
    EXPECT_EQ(g->order, 3);

    // No game_id is given here, so the field must keep its default of -1, which cannot be mistaken
    // for an id of 0.
    const auto z = mapObject<GameZoneModel>(QStringLiteral(R"({"game_zone_id": 5, "server_id": 9, "game_sort": 4})"));
    ASSERT_TRUE(z);
    EXPECT_EQ(z->game_id, -1);
    EXPECT_EQ(z->game_zone_id, 5);
    EXPECT_EQ(z->server_id, 9);
    EXPECT_EQ(z->game_sort, 4);
    EXPECT_EQ(z->gameRef.game_id, -1);
    // gameRef is attached to a zone in memory and is not part of its JSON form, so it must not
    // appear when the zone is written.
    EXPECT_FALSE(toJson(*z).contains("gameRef"));
}

TEST(GameModels, SearchTextIsTheGameFieldsAndThePinyinOfItsName)
{
    const GameZoneModel z = zone(1, QStringLiteral("韩服"),
                                 game(1, QStringLiteral("英雄联盟"), QStringLiteral("League of Legends"),
                                      QStringLiteral("LOL"), QStringLiteral("moba")));
    // Five parts joined by single blanks: name, English name, both keyword fields, then the pinyin
    // without tone marks or blanks. Capitals are kept at this stage, and the zone name 韩服 does not
    // appear.
    EXPECT_EQ(z.searchText(), QStringLiteral("英雄联盟 League of Legends LOL moba yingxionglianmeng"));
}

TEST(GameSearch, FindsZonesByGameNameEnglishNameKeywordOrPinyin)
{
    // Two zones share this game and stand apart in the list below, so a match on the game must
    // return both, in their original order.
    const GameModel lol = game(1, QStringLiteral("英雄联盟"), QStringLiteral("League of Legends"), QStringLiteral("lol"), {});
    const GameModel pubg = game(2, QStringLiteral("绝地求生"), QStringLiteral("PUBG"), QStringLiteral("chiji"), {});
    const std::vector<GameZoneModel> zones{zone(1, QStringLiteral("韩服"), lol), zone(2, QStringLiteral("亚服"), pubg),
                                           zone(1, QStringLiteral("日服"), lol), zone(9, QStringLiteral("孤服"), GameModel())};
    // An empty query keeps every zone, even the one without game data. For "qiú shēng" the marks
    // and the blank have to go, giving qiusheng, which is part of juediqiusheng.
    const struct { const char *query; std::vector<QString> expected; } cases[] = {
        {"", {"英雄联盟/韩服", "绝地求生/亚服", "英雄联盟/日服", "/孤服"}},
        {"yingxiong", {"英雄联盟/韩服", "英雄联盟/日服"}},
        {"英雄", {"英雄联盟/韩服", "英雄联盟/日服"}},
        {"LOL", {"英雄联盟/韩服", "英雄联盟/日服"}},      // capitals find lower-case keywords
        {"pubg", {"绝地求生/亚服"}},
        {"qiú shēng", {"绝地求生/亚服"}},                 // pinyin with marks and blanks
        {"韩服", {}},                                       // zone names are not searched
        {"nothing like it", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zoneNames(GameSearch::filter(zones, QString::fromUtf8(c.query))), c.expected) << c.query;
}

TEST(WayModel, ReadsOnlyJsonStrings)
{
    // port and ping are numbers and line_id is null, while the fields hold text. The mapping still
    // succeeds and those three stay empty.
    const auto line = mapObject<WayModel>(QStringLiteral(
        R"({"group_id": "g1", "entrance_ip": "10.0.0.1", "port": 1194, "ping": 12, "name": "东京",
            "username": "u", "password": "p", "is_black": "1", "line_id": null})"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->ip, "10.0.0.1");
    EXPECT_EQ(line->group_id, "g1");
    EXPECT_EQ(line->port, "") << "a number is not read into a text field";
    EXPECT_EQ(line->ping, "");
    EXPECT_EQ(line->line_id, "");
    EXPECT_EQ(line->is_black, "1");
    EXPECT_EQ(line->cellType, CellType::cell);
    EXPECT_FALSE(line->selected);
    // Written back under the same keys.
    const nlohmann::json j = toJson(*line);
    // The field is called ip but its key is entrance_ip in both directions, so a line that is
    // written out can be read back.
    EXPECT_EQ(j.at("entrance_ip"), "10.0.0.1");
    EXPECT_EQ(j.at("password"), "p");
    // The selection marker is display state; writing it would let an old marker return with the
    // data.
    EXPECT_FALSE(j.contains("selected"));
}

TEST(WayModel, PingTextAndSelectionKey)
{
    // Only an empty ping suppresses the unit. "0" is a real value and gives "0ms", so the check
    // must be on empty text and not on a numeric zero.
    const struct { const char *ping; const char *text; } cases[] = {{"", ""}, {"12", "12ms"}, {"0", "0ms"}};
    for (const auto &c : cases) {
        WayModel line;
        line.ping = QString::fromUtf8(c.ping);
        EXPECT_EQ(line.pingText(), QString::fromUtf8(c.text)) << c.ping;
    }
    WayModel line;
    line.group_id = QStringLiteral("3");
    line.line_id = QStringLiteral("17");
    line.ip = QStringLiteral("1.2.3.4");
    line.name = QStringLiteral("HK");
    EXPECT_EQ(line.selectionKey(), "3171.2.3.4HK");
}

TEST(LineListModel, EveryLineTakesTheListsRouteFile)
{
    // The first line brings its own route_url and route_md5, which the list's values must replace.
    // The second has none and receives them. The stray 5 is skipped without losing the other two
    // lines.
    const auto list = mapObject<LineListModel>(QStringLiteral(
        R"({"line_list": [{"name": "a", "route_url": "https://old/a", "route_md5": "old"}, {"name": "b"}, 5],
            "route_url": "https://example.com/r.txt", "route_md5": "0123456789abcdef0123456789abcdef"})"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->lineList.size(), 2u);
    for (const WayModel &line : list->lineList) {
        EXPECT_EQ(line.route_url, "https://example.com/r.txt");
        EXPECT_EQ(line.route_md5, "0123456789abcdef0123456789abcdef");
    }
    const auto empty = mapObject<LineListModel>(QStringLiteral(R"({"line_list": []})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->lineList.empty());
}

// A value of another JSON type leaves the field at its default: no
// conversion from number to text, text to number or number to boolean.
TEST(RouteModels, AValueOfAnotherTypeLeavesTheDefault)
{
    const auto item = mapObject<VPNRouteItemModel>(QStringLiteral(
        R"({"id": "12", "name": 5, "flag_name": true, "desc": ["d"], "ip": {"a": 1}, "vip_state": 1})"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, 0);
    EXPECT_EQ(item->name, "");
    EXPECT_EQ(item->flag_name, "");
    EXPECT_EQ(item->desc, "");
    EXPECT_EQ(item->ip, "");
    EXPECT_FALSE(item->vipState);

    const auto info = mapObject<VPNRouteInfoModel>(QStringLiteral(
        R"({"allow_ip": 10, "ip": 1.5, "their_public_key": false, "mask": "24", "ts": "1900000000", "sign": 7})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->allow_ip, "");
    EXPECT_EQ(info->endpoint, "");
    EXPECT_EQ(info->their_public, "");
    EXPECT_EQ(info->netmask, 0);
    EXPECT_EQ(info->ts, 0);
    EXPECT_EQ(info->sign, "");
    // The counterpart to "24" above: the same key is accepted when its value is a JSON number.
    const auto masked = mapObject<VPNRouteInfoModel>(QStringLiteral(R"({"mask": 24, "ts": 0})"));
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->netmask, 24);

    const auto area = mapObject<AreaLineModel>(QStringLiteral(R"({"name": 5, "ip": 1, "short_name": null, "remote_id": 3})"));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->name, "");
    EXPECT_EQ(area->ip, "");
    EXPECT_EQ(area->remote_id, "");

    const auto line = mapObject<LineInfoModel>(QStringLiteral(R"({"ip": 3, "their_public_key": 4, "ts": "99"})"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->ip, "");
    EXPECT_EQ(line->publickey, "");
    EXPECT_EQ(line->ts, 0);

    const auto table = mapObject<RouteTable>(QStringLiteral(R"({"file_id": "3", "file_url": 4})"));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->file_id, 0);
    EXPECT_EQ(table->file_url, "");

    // A list that is not an array of objects gives an empty list.
    for (const char *text : {R"({"route_list": [{"id": 1}, 2]})", R"({"route_list": {"id": 1}})",
                             R"({"route_list": ["x"]})"}) {
        const auto routes = mapObject<VPNRouteListModel>(QString::fromUtf8(text));
        ASSERT_TRUE(routes) << text;
        EXPECT_TRUE(routes->routeList.empty()) << text;
    }
    const auto areas = mapObject<AreaLineListModel>(QStringLiteral(R"({"list": [{"name": "HK"}, "x"]})"));
    ASSERT_TRUE(areas);
    EXPECT_TRUE(areas->list.empty());
}

TEST(RouteModels, MapTheirKeys)
{
    // The id is 2^33 + 1. Cut down to 32 bits it would become 1, so this value reveals any
    // narrowing on the way.
    const auto routes = mapObject<VPNRouteListModel>(QStringLiteral(
        R"({"route_list": [{"id": 8589934593, "name": "SG", "flag_name": "sg", "desc": "d", "ip": "1.1.1.1", "vip_state": true}]})"));
    ASSERT_TRUE(routes);
    ASSERT_EQ(routes->routeList.size(), 1u);
    EXPECT_EQ(routes->routeList[0].id, 8589934593LL) << "ids above 32 bits keep their value";
    EXPECT_TRUE(routes->routeList[0].vipState);
    EXPECT_EQ(routes->routeList[0].flag_name, "sg");

    const auto notAList = mapObject<VPNRouteListModel>(QStringLiteral(R"({"route_list": "x"})"));
    ASSERT_TRUE(notAList);
    EXPECT_TRUE(notAList->routeList.empty());

    // id is text and ping is a number, just like their fields, so the defaults found below mean
    // that the keys are ignored, not that the types were rejected.
    const auto areas = mapObject<AreaLineListModel>(QStringLiteral(
        R"({"list": [{"name": "HK", "ip": "2.2.2.2", "short_name": "hk", "id": "9", "ping": 33, "remote_id": "r"}]})"));
    ASSERT_TRUE(areas);
    ASSERT_EQ(areas->list.size(), 1u);
    EXPECT_EQ(areas->list[0].short_name, "hk");
    EXPECT_EQ(areas->list[0].remote_id, "r");
    EXPECT_EQ(areas->list[0].id, "") << "id is not read";
    EXPECT_EQ(areas->list[0].ping, 0) << "ping is not read";

    // mask, sign and port are given as text for text fields and still stay empty, because this
    // model does not map them. VPNRouteInfoModel does read mask, as a number.
    const auto info = mapObject<LineInfoModel>(QStringLiteral(
        R"({"ip": "3.3.3.3", "their_public_key": "pk", "allow_ip": "0.0.0.0/0", "ts": 99, "mask": "24", "sign": "s", "port": "1"})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->publickey, "pk");
    EXPECT_EQ(info->ts, 99);
    EXPECT_EQ(info->mask, "");
    EXPECT_EQ(info->sign, "");
    EXPECT_EQ(info->port, "");
}
