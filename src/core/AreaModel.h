#pragma once

#include <QString>

#include "VQMappable.h"

struct AreaModel
{
    QString area_id;
    QString area_ip;

    void mapping(VQMap &map) { map("area_id", area_id)("area_ip", area_ip); }
};
