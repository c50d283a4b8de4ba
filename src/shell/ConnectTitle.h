#pragma once

#include "VPNStatus.h"

// The connect button's title for a connection state, as its simplified
// Chinese source text (translate it for the screen): "开始加速" until the page
// has seen the first state change, then "连接中", "断开连接", "断开中" or "连接".
const char *connectTitleSource(bool stateSeen, VPNStatus status);
