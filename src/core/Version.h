#pragma once

#include <QString>
#include <QtGlobal>

#include "VQMappable.h"

// An older version record (the version check uses VersionModel).
struct Version
{
    qint64 vercode = 0;
    QString vername;
    QString app_url;
    QString log;
    qint64 state = 0;

    void mapping(VQMap &map) { map("vercode", vercode)("vername", vername)("app_url", app_url)("log", log)("state", state); }
};
