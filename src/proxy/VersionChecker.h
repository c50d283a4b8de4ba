#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// Compares the client's version with the release information file (a
// property list with "CFBundleShortVersionString" and "CFBundleVersion")
// whose address is the deployment setting "proxy_release_info_url", and
// prepares the alert texts. checkNewVersion() blocks: run it off the main thread.
class VersionChecker
{
public:
    struct Versions
    {
        QString shortVersion;
        QString build;
    };
    QVariantMap checkNewVersion() const;
    // The comparison alone, for a remote list already read (nothing: unreadable).
    static QVariantMap compare(const Versions &local, const std::optional<Versions> &remote);
    static QList<int> versionParts(const QString &version);
    // The two keys of a property list text; nothing when they are missing.
    static std::optional<Versions> readPlist(const QByteArray &plist);
    static Versions localVersions();
    static QString releaseInfoUrl();
    // Shows the result as a modal alert; true when the first button was chosen.
    static bool showResultAlert(const QString &title, const QString &subtitle, const QString &confirm,
                                const QString &cancel);
};
