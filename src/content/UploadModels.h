#pragma once

#include <QString>

#include "RemoteConfigModels.h"

// The stored picture of an upload reply.
struct uploadDataModel
{
    QString file_path;
    void mapping(VQMap &map) { strictmap::text(map, "file_path", file_path); }
};

// The plain-JSON reply of the picture upload: {"code", "msg", "data": {"file_path"}}.
struct uploadModel
{
    qint64 code = 200;
    QString msg;
    uploadDataModel data;
    void mapping(VQMap &map)
    {
        map("code", code);
        strictmap::text(map, "msg", msg);
        map("data", data);
    }
};

// A picture record of the picture feedback page.
struct UploadImageModel
{
    QString filePath;
    void mapping(VQMap &map) { strictmap::text(map, "file_path", filePath); }
};
