#pragma once

#include <QString>
#include <vector>

#include "GameModel.h"
#include "VQMappable.h"

// A category of games. Nothing creates or decodes one yet.
struct GameCategory
{
    QString category_id;
    std::vector<GameModel> games;

    void mapping(VQMap &map) { map("category_id", category_id)("games", games); }
};
