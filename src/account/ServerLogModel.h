#pragma once

#include "TextFieldMapping.h"
#include "VQMappable.h"

#include <QString>

#include <vector>

// One change of the user's service time.
struct ServerLogModel
{
    QString type;       // record type code, a decimal digit as text
    QString times;      // amount of service time in seconds
    QString created_at; // "yyyy-MM-dd HH:mm:ss"

    // The reason shown for the record: the text of its type, or the code itself.
    QString reasonText() const;

    void mapping(VQMap &map)
    {
        mapTextField(map, "type", type);
        mapTextField(map, "times", times);
        mapTextField(map, "created_at", created_at);
    }
};

// The reply of the record list: the whole list at once.
struct ServerLogListModel
{
    std::vector<ServerLogModel> list;

    void mapping(VQMap &map) { map("list", list); }
};
