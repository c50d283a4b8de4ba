#pragma once

#include <QString>

// The settings of one ping: time limit in seconds and the host.
class PingHelper
{
public:
    double timeout = 0;
    QString host;
};
