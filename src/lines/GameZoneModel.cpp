#include "GameZoneModel.h"

#include "TextUtil.h"

QString GameZoneModel::searchText() const
{
    return QStringList{gameRef.name, gameRef.en_name, gameRef.keywords1, gameRef.keywords2,
                       TextUtil::getPinyin(gameRef.name)}
        .join(QLatin1Char(' '));
}
