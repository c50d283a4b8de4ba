#pragma once

#include "VQMappable.h"

// The reply model of requests whose payload nobody reads (feedback and the
// picture feedback submits): only the outcome matters.
struct ContentReply
{
    void mapping(VQMap &) {}
};
