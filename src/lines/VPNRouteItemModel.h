#pragma once

#include <QString>

#include "VQMappable.h"

// One route of the service's route list.
struct VPNRouteItemModel
{
    qint64 id = 0; // also the tag of its row in the chooser
    QString name;
    QString flag_name;
    QString desc;
    QString ip; // the address the chooser pings
    bool vipState = false;

    void mapping(VQMap &map)
    {
        map.exact("id", id).exact("name", name).exact("flag_name", flag_name).exact("desc", desc).exact("ip", ip)
            .exact("vip_state", vipState);
    }
};
