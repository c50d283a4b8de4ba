#include "UserInfoModel.h"

#include "base/StringHelper.h"

void UserInfoModel::mapping(VQMap &map)
{
    mapTextField(map, "server_expire_time", server_expire_time);
    mapTextField(map, "vip_expire_time", vip_expire_time);
    mapTextField(map, "level", level);
    mapTextField(map, "invite_code", invite_code);
    mapTextField(map, "bind_invite_code", bind_invite_code);
    mapTextField(map, "user_id", user_id);
    mapTextField(map, "vip_lefttime_stamp", vip_lefttime_stamp);
    mapTextField(map, "vip_end_time", vip_end_time);
    mapTextField(map, "lefttime_stamp", lefttime_stamp);
    mapTextField(map, "end_time", end_time);
    mapTextField(map, "vip_is_stopped", vip_is_stopped);
}

QString UserInfoModel::remainingTimeText(const QString &seconds)
{
    const double value = StringHelper::doubleValue(seconds);
    if (!(value > 0))
        return QStringLiteral("已到期，请充值");
    // The value goes on as floating-point text ("3600.000000"); the detail
    // text reads its integer part as seconds.
    return StringHelper::remainingTimeDetail(StringHelper::formatDouble("%f", value));
}

QString UserInfoModel::vipRemainingText() const
{
    return remainingTimeText(vip_lefttime_stamp);
}

QString UserInfoModel::remainingText() const
{
    return remainingTimeText(lefttime_stamp);
}
