#pragma once

#include <vector>

#include "VPNRouteItemModel.h"
#include "VQMappable.h"

// The route list reply. A "route_list" that is not an array of objects leaves
// the list empty.
struct VPNRouteListModel
{
    std::vector<VPNRouteItemModel> routeList;

    void mapping(VQMap &map) { map.exact("route_list", routeList); }
};
