#pragma once

#include <QString>

#include "VQMappable.h"

// Share texts of the application configuration.
struct ShareModel
{
    QString title;
    QString content;
    QString link_url;

    void mapping(VQMap &map) { map("title", title)("content", content)("link_url", link_url); }
};
