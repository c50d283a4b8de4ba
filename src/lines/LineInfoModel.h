#pragma once

#include <QString>

#include "VQMappable.h"

// The peer information of a line. mask, sign and port are not read from JSON.
struct LineInfoModel
{
    QString ip;
    QString publickey; // "their_public_key"
    QString mask;
    QString allow_ip;
    qint64 ts = 0;
    QString sign;
    QString port;

    void mapping(VQMap &map)
    {
        map.exact("ip", ip).exact("their_public_key", publickey).exact("allow_ip", allow_ip).exact("ts", ts);
    }
};
