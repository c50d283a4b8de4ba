#pragma once

#include <QString>

#include "VQMappable.h"

// The current notice: an increasing number and the address of its page.
struct NoticeModel
{
    qint64 id = 0;
    QString linkUrl;
    void mapping(VQMap &map) { map("id", id)("link_url", linkUrl); }
};
