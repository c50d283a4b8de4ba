#include "base/NotificationNames.h"

namespace NotificationName {

#define VELTO_NOTIFICATION_NAME(fn, text)                                                                              \
    const QString &fn()                                                                                                \
    {                                                                                                                  \
        static const QString value = QStringLiteral(text);                                                             \
        return value;                                                                                                  \
    }

VELTO_NOTIFICATION_NAME(LoginSuccess, "LoginSuccess")
VELTO_NOTIFICATION_NAME(kLoginOutSuccess, "kLoginOutSuccess")
VELTO_NOTIFICATION_NAME(GetUserInfoSuccess, "GetUserInfoSuccess")
VELTO_NOTIFICATION_NAME(stopForHB, "stopForHB")
VELTO_NOTIFICATION_NAME(remoteConfig, "remoteConfig")
VELTO_NOTIFICATION_NAME(login, "login")
VELTO_NOTIFICATION_NAME(logout, "logout")

#undef VELTO_NOTIFICATION_NAME

} // namespace NotificationName
