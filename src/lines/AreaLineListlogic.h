#pragma once

#include "AreaLineListModel.h"

// Holds one list of area lines.
class AreaLineListlogic
{
public:
    AreaLineListModel list;
};
