#pragma once

#include <QString>

#include <vector>

#include "RemoteConfigModels.h"

// One message of the service: title, HTML body and "yyyy-MM-dd HH:mm:ss".
// Also the model of the rows built on the message row's template.
struct MessageModel
{
    QString id;
    QString title;
    QString content;
    QString created_at;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "id", id);
        strictmap::text(map, "title", title);
        strictmap::text(map, "content", content);
        strictmap::text(map, "created_at", created_at);
    }
};

// The payload of the message list: {"list": [...]}, in the order received.
struct MessageListModel
{
    std::vector<MessageModel> list;
    void mapping(VQMap &map) { strictmap::list(map, "list", list); }
};
