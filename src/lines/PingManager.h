#pragma once

#include <QString>

#include <functional>
#include <vector>

// The record of a repeated ping of one address; nothing runs it yet.
class PingManager
{
public:
    std::function<void()> successBlock;
    QString ip;
    qint64 loss = 0;
    std::vector<float> pingArr;
};
