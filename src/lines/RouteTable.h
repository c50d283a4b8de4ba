#pragma once

#include <QString>

#include "VQMappable.h"

// A route file reference.
struct RouteTable
{
    qint64 file_id = 0;
    QString file_url;

    void mapping(VQMap &map) { map("file_id", file_id)("file_url", file_url); }
};
