#pragma once

#include "VQMappable.h"

struct PayHeightModel
{
    float height = 0.0f;

    void mapping(VQMap &map) { map("height", height); }
};
