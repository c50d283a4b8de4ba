#pragma once

#include <QString>

#include "VQMappable.h"

// One area line. id, ping and isRecommend are not read from JSON.
struct AreaLineModel
{
    QString name;
    QString ip;
    QString short_name;
    QString id;
    qint64 ping = 0;
    bool isRecommend = false;
    QString remote_id;

    void mapping(VQMap &map)
    {
        map.exact("name", name).exact("ip", ip).exact("short_name", short_name).exact("remote_id", remote_id);
    }
};
