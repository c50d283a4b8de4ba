#pragma once

#include <QString>

// The names of the broadcasts that several subsystems share. Each value is
// created once, on first read, and kept for the life of the process. Every
// other notification name is written out by the subsystem that posts it.
namespace NotificationName {

// Posted by the user session after a successful password or code sign-in.
const QString &LoginSuccess();
// Posted by the user session on sign-out and when the sign-in is no longer valid.
const QString &kLoginOutSuccess();
// Posted by the user session when fresh user information has arrived.
const QString &GetUserInfoSuccess();
// Posted by the heartbeat when the service answers a heartbeat with a failure.
const QString &stopForHB();
// Posted by the remote configuration after it has been fetched and stored.
const QString &remoteConfig();

// The page hooks' names (posted only by the older account pages).
const QString &login();
const QString &logout();

} // namespace NotificationName
