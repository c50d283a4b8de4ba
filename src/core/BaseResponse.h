#pragma once

#include <QString>

#include "VQMappable.h"

// The envelope of every reply: status code, message and the enciphered payload
// (hex text of RSA blocks).
struct BaseResponse
{
    qint64 code = 0;
    QString msg;
    QString data;

    void mapping(VQMap &map) { map("code", code)("message", msg)("data", data); }
};

// A reply that carries only a time stamp.
struct TimeStampModel
{
    qint64 timestamp = 0;
    void mapping(VQMap &map) { map("timestamp", timestamp); }
};
