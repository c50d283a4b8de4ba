#pragma once

#include <QString>

#include "VQMappable.h"

struct Share_paramModel
{
    QString url;
    QString image;
    QString text;

    void mapping(VQMap &map) { map("url", url)("image", image)("text", text); }
};
