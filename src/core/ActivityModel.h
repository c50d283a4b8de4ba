#pragma once

#include <QString>
#include <QtGlobal>

#include "VQMappable.h"

// One activity entry of the application configuration.
struct ActivityModel
{
    qint64 id = 0;
    QString title;
    QString desc;

    void mapping(VQMap &map) { map("id", id)("title", title)("desc", desc); }
};
