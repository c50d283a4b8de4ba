#pragma once

#include <functional>

#include "RemoteSettingModel.h"

// An older holder of the remote settings.
class RemoteManager
{
public:
    RemoteSettingModel setting;                    // always present, all defaults
    std::function<void()> refreshPingSuccessBlock; // empty
};
