#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include "ServerProfile.h"

// The proxy client's list of server profiles and the choice of the active
// one, kept in the settings (without passwords, which live in the keyring,
// one item per profile uuid); hands the active profile to the local proxy's
// configuration file on every save, and imports and exports the profile
// JSON file {"configs": [...]}. One shared instance; main thread.
class ServerProfileManager
{
public:
    static constexpr const char *kKeychainService = "Velto proxy profiles";

    static ServerProfileManager &shared();
    // Drops the shared instance so that the next use loads the settings again.
    static void resetForTesting();

    QList<ServerProfile> profiles;
    std::optional<QString> activeProfileId;

    QString currentProfileId() const;
    ServerProfile *activeProfile();
    void save();
    // (found, index) of the first profile equal in host, password, port,
    // protocol, obfuscation and their parameters and remark.
    std::pair<bool, int> indexOfSameProfile(const ServerProfile &profile) const;

    // The import of a chosen file: appends its servers, saves, posts the
    // change and tells the user; the number of entries taken, or -1 when the
    // file was refused (missing, not "*json", not a JSON object with
    // "configs"). Entries that miss a required key or hold a bad port are skipped.
    int importConfigFile(const QString &path);
    // The export to a chosen path; false when it could not be written.
    bool exportConfigFile(const QString &path);
    // The export's JSON text: the example file with "configs" replaced.
    QByteArray exportJson() const;
    // Copies the example file to ~/Downloads once; returns its path.
    static QString showExampleConfigFile();
    static QByteArray exampleConfigFile();

private:
    ServerProfileManager();
    QString passwordFor(const QString &uuid);
    void storePassword(const QString &uuid, const QString &password);
    void removePassword(const QString &uuid);

    // Passwords the keyring refused, kept for this session only.
    QHash<QString, QString> m_sessionPasswords;
};
