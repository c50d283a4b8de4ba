/*
 * Pairs a file's id with its URL, both mapped under exact keys.
 */
#pragma once

#include <QString>

#include "VQMappable.h"

// A route file reference.
struct RouteTable
{
    qint64 file_id = 0;
    QString file_url;

    void mapping(VQMap &map) { map.exact("file_id", file_id).exact("file_url", file_url); }
};
