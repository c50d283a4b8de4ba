#pragma once

#include <QString>
#include <vector>

#include "VQMappable.h"

// One area of the older remote settings.
struct AppAreaPing
{
    QString id;
    QString ip;
    float ping = 0.0f; // never read from JSON
    std::vector<float> list;

    void mapping(VQMap &map) { map("area_id", id)("area_ip", ip)("list", list); }
};
