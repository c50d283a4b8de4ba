#pragma once

#include <QString>
#include <vector>

#include "VQMappable.h"
#include "WayModel.h"

// The line-list reply: the lines of a game zone and the route file they share.
// Reading it gives every line the list's route address and MD5, replacing
// what the line carried. Reading starts nothing: the line manager fetches the
// route file after a successful decode.
struct LineListModel
{
    std::vector<WayModel> lineList;
    QString route_url;
    QString route_md5;

    void mapping(VQMap &map)
    {
        map("line_list", lineList)("route_url", route_url)("route_md5", route_md5);
        if (map.isReading()) {
            for (WayModel &line : lineList) {
                line.route_url = route_url;
                line.route_md5 = route_md5;
            }
        }
    }
};
