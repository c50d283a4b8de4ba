#include "GameSearch.h"

#include "TextUtil.h"

std::vector<GameZoneModel> GameSearch::filter(const std::vector<GameZoneModel> &zones, const QString &query)
{
    if (query.isEmpty())
        return zones;
    const QString pinyin = TextUtil::getPinyin(query).toLower();
    const QString lowered = query.toLower();
    std::vector<GameZoneModel> kept;
    for (const GameZoneModel &zone : zones) {
        const QString text = zone.searchText().toLower();
        if (text.contains(pinyin) || text.contains(lowered))
            kept.push_back(zone);
    }
    return kept;
}
