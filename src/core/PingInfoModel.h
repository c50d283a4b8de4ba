#pragma once

#include <QString>
#include <QStringList>

#include "VQMappable.h"

struct PingInfoModel
{
    QString id;
    QString ip;
    QString ping;
    QStringList list; // never read from JSON

    void mapping(VQMap &map) { map("id", id)("ip", ip)("ping", ping); }
};
