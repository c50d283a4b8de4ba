#pragma once

#include <QString>

#include "GameModel.h"
#include "VQMappable.h"

// One zone (server region) of a game. Its ids go with the line request and
// the heartbeat; gameRef is filled in when the zones are loaded.
struct GameZoneModel
{
    qint64 game_id = -1;
    qint64 game_zone_id = 0;
    QString name;
    QString en_name;
    qint64 server_id = 0; // sent with the line request
    bool selected = false; // mapped, not read
    GameModel gameRef;     // not mapped: the zone's game
    qint64 game_sort = 0;  // sort key of the zone list, largest first

    void mapping(VQMap &map)
    {
        map("game_id", game_id)("game_zone_id", game_zone_id)("name", name)("en_name", en_name)(
            "server_id", server_id)("selected", selected)("game_sort", game_sort);
    }

    // The game's name, English name, both keywords and the pinyin of the name,
    // joined by single spaces: what the game search looks in.
    QString searchText() const;
};
