#pragma once

#include "TextFieldMapping.h"

#include <QString>

// The user's service information as the service reports it: end of service,
// the remaining time (a pausable and a non-pausable part, in seconds), level
// and invitation codes. Every field is text.
struct UserInfoModel
{
    QString user_id = QStringLiteral("0");
    QString server_expire_time; // end of service, seconds since 1970
    QString vip_expire_time;
    QString level;
    QString invite_code;
    QString bind_invite_code;
    QString is_sign; // never mapped: stays empty
    QString vip_lefttime_stamp; // remaining pausable time, seconds
    QString vip_end_time;
    QString lefttime_stamp; // remaining non-pausable time, seconds
    QString end_time;
    QString vip_is_stopped; // "1" while the pausable time is paused

    void mapping(VQMap &map);

    // The remaining pausable / non-pausable time as days, hours and minutes,
    // or "已到期，请充值" when none is left.
    QString vipRemainingText() const;
    QString remainingText() const;

    // The text for a remaining-time value in seconds (read as a floating-point
    // number; empty or non-numeric text counts as 0).
    static QString remainingTimeText(const QString &seconds);
};
