#pragma once

#include <QString>

#include <vector>

#include "RemoteConfigModels.h"

// One invitation: the invitee's phone, the reward in seconds as text ("0":
// none), the state ("0": invalid) and "yyyy-MM-dd HH:mm:ss". Only JSON
// strings are taken; a number leaves the field empty.
struct InviteLogModel
{
    QString phone, reward_times, status, created_at;
    // "邀请无效", "邀请成功" or "邀请成功,奖励" + the reward as one coarse unit,
    // in the interface language.
    QString statusText() const;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "phone", phone);
        strictmap::text(map, "reward_times", reward_times);
        strictmap::text(map, "status", status);
        strictmap::text(map, "created_at", created_at);
    }
};

// The payload of "mac/User/InviteLog".
struct InviteLogListModel
{
    std::vector<InviteLogModel> list;
    void mapping(VQMap &map) { strictmap::list(map, "list", list); }
};
