#pragma once

#include <QString>

#include "VQMappable.h"

// The game-files reply: where the two catalogue archives are and their MD5s.
struct GameListModel
{
    QString game_zip;
    QString game_zip_md5;
    QString game_zone_zip;
    QString game_zone_zip_md5;

    void mapping(VQMap &map)
    {
        map("game_zip", game_zip)("game_zip_md5", game_zip_md5)("game_zone_zip", game_zone_zip)(
            "game_zone_zip_md5", game_zone_zip_md5);
    }
};
