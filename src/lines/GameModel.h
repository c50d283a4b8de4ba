#pragma once

#include <QString>

#include "VQMappable.h"

// One game of the catalogue.
struct GameModel
{
    qint64 game_id = -1;
    QString name;
    QString en_name;
    QString keywords1; // first search keyword
    QString keywords2; // second search keyword
    qint64 order = 0;  // order number; nothing reads it

    void mapping(VQMap &map)
    {
        map("game_id", game_id)("name", name)("en_name", en_name)("keyword1", keywords1)("keyword2", keywords2)(
            "order", order);
    }
};
