#pragma once

#include <QString>

#include <vector>

#include "RemoteConfigModels.h"

// One link row: title, one-line description (key "descrip"), picture,
// target address, highlight marker and the caption of its button.
struct URLModel
{
    QString title, content, img_url, target_url, is_hot, button_name;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "title", title);
        strictmap::text(map, "descrip", content);
        strictmap::text(map, "img_url", img_url);
        strictmap::text(map, "target_url", target_url);
        strictmap::text(map, "is_hot", is_hot);
        strictmap::text(map, "button_name", button_name);
    }
};

// A list of links (also the heartbeat's reply model): {"list": [...]}.
struct LinkModel
{
    std::vector<URLModel> list;
    void mapping(VQMap &map) { strictmap::list(map, "list", list); }
};

struct HBModel
{
    QString title, content, img_url, target_url, is_hot;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "title", title);
        strictmap::text(map, "descrip", content);
        strictmap::text(map, "img_url", img_url);
        strictmap::text(map, "target_url", target_url);
        strictmap::text(map, "is_hot", is_hot);
    }
};

struct CycleMessageModel
{
    QString title, content, target_url, listorder, start_time, end_time;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "title", title);
        strictmap::text(map, "content", content);
        strictmap::text(map, "target_url", target_url);
        strictmap::text(map, "listorder", listorder);
        strictmap::text(map, "start_time", start_time);
        strictmap::text(map, "end_time", end_time);
    }
};

struct CycleMessageListModel
{
    std::vector<CycleMessageModel> list;
    void mapping(VQMap &map) { strictmap::list(map, "list", list); }
};

// The payload of "mac/Config/Links": the link rows and the banner entries.
struct LinkReplyModel
{
    std::vector<URLModel> list;
    std::vector<ADModel> ads;
    void mapping(VQMap &map)
    {
        strictmap::list(map, "list", list);
        strictmap::list(map, "ads", ads);
    }
};
