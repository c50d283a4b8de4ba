#pragma once

#include <QtGlobal>

// An older counter record.
struct RemotePinModel
{
    qint64 pinCount = 0;
};
