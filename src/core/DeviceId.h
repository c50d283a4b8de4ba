#pragma once

#include <QString>

#include <memory>

class UserDefaults;

// The installation's device identifier, kept in two places that restore each
// other: the application's user defaults ("inappkey4") and the keychain
// (service "com.velto", key "inappkey10001"). The keychain's copy wins
// whenever the keychain answers; a keychain that cannot be read is never
// written over.
class DeviceId
{
public:
    static constexpr const char *userDefaultsKey = "inappkey4";
    static constexpr const char *keychainService = "com.velto";
    static constexpr const char *keychainKey = "inappkey10001";

    // The id; reads both places on every call and hands the copies it writes
    // to background threads, which the application object's end waits for.
    static QString deviceId();
    static QString deviceId(const std::shared_ptr<UserDefaults> &defaults);
    // The id without "-", lower-cased (the "Clientuuid" header).
    static QString headerDeviceId();
    static QString headerDeviceId(const QString &id);

    // Waits until the background writes started so far are done.
    static void waitForWrites();
};
