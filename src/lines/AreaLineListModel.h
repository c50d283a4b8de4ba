#pragma once

#include <vector>

#include "AreaLineModel.h"
#include "VQMappable.h"

// A list of area lines.
struct AreaLineListModel
{
    std::vector<AreaLineModel> list;

    void mapping(VQMap &map) { map.exact("list", list); }
};
