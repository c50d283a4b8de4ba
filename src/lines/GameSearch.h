#pragma once

#include <QString>
#include <vector>

#include "GameZoneModel.h"

// The game list's search: which zones a query finds.
class GameSearch
{
public:
    // An empty query keeps every zone. Otherwise a zone is kept when its
    // lower-cased search text contains the lower-cased pinyin of the query or,
    // failing that, the lower-cased query itself. The order is kept.
    static std::vector<GameZoneModel> filter(const std::vector<GameZoneModel> &zones, const QString &query);
};
