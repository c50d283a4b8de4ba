#pragma once

#include <QString>

#include <vector>

#include "RemoteConfigModels.h"

// One common question with its answer as an HTML fragment. selected is the
// service page's local state (the one open question), never mapped.
struct HelpModel
{
    QString title;
    QString content;
    bool selected = false;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "title", title);
        strictmap::text(map, "content", content);
    }
};

// The payload of "mac/Config/Questions": {"list": [{title, content}, ...]}.
struct HelpListModel
{
    std::vector<HelpModel> list;
    void mapping(VQMap &map) { strictmap::list(map, "list", list); }
};
