#pragma once

#include <vector>

#include "VPNRouteItemModel.h"
#include "VQMappable.h"

// The route list reply. A "route_list" that is not an array leaves the list
// empty; items that are not objects are skipped.
struct VPNRouteListModel
{
    std::vector<VPNRouteItemModel> routeList;

    void mapping(VQMap &map) { map("route_list", routeList); }
};
