#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// Keeps a password as a generic-password item of the keychain and hands back
// a persistent reference to the item: opaque bytes naming its service and
// account, by which the item can be found again.
class ShareSecret
{
public:
    // Adds the item, or updates it when its value differs; nothing (and one
    // log line naming the failed call, never the password) when the keychain
    // fails.
    static std::optional<QByteArray> persistentReferenceForSavedPassword(const QString &password, const QString &service,
                                                                         const QString &account);
    // The service and account of a reference; nothing for other bytes.
    static std::optional<std::pair<QString, QString>> itemForPersistentReference(const QByteArray &reference);
    static QByteArray persistentReference(const QString &service, const QString &account);
};
