/*
 * Picks an untranslated literal; a false stateSeen overrides any status, and off leaves the switch
 * for the last return.
 */
#include "ConnectTitle.h"

const char *connectTitleSource(bool stateSeen, VPNStatus status)
{
    if (!stateSeen)
        return "开始加速";
    switch (status) {
    case VPNStatus::connecting:
        return "连接中";
    case VPNStatus::on:
        return "断开连接";
    case VPNStatus::disconnecting:
        return "断开中";
    case VPNStatus::off:
        break;
    }
    return "连接";
}
