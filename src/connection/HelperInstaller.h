#pragma once

#include <QString>

#include <functional>

#include "HelperTool.h"

class CryptStore;

// Installs or refreshes the privileged helper tool through the install
// script: once per build version, or whenever the tool is missing. As root the
// script runs directly; otherwise the script asks for administrator rights
// itself (pkexec).
class HelperInstaller
{
public:
    struct Paths
    {
        QString installedHelper; // where the helper is installed
        QString builtHelper;     // the helper shipped with this build
        QString script;          // the install script
        QString installedRunner; // where the tunnel runner goes, beside the helper
        QString builtRunner;     // the tunnel runner shipped with this build (may be empty)
    };
    // Runs the script with its arguments and waits (tests replace it).
    using ScriptRunner = std::function<HelperRun(const QString &script, const QStringList &arguments)>;

    HelperInstaller(Paths paths, CryptStore &store);

    // The paths of this build: the installed helper, and the built helper and
    // install script next to the program or, in a build tree, where the build
    // put them.
    static Paths defaultPaths();

    static QString versionStoreKey() { return QStringLiteral("ZKVersionKey"); }

    void setScriptRunner(ScriptRunner runner) { m_runner = std::move(runner); }
    void setBuildVersion(QString version) { m_buildVersion = std::move(version); }
    void setUserName(QString user) { m_user = std::move(user); }

    // The install step. Returns true when the helper is there and current
    // afterwards (installed now or already).
    bool setup();

    // The leading decimal integer of a build version; 0 when it has none.
    static qint64 leadingVersion(const QString &buildVersion);

private:
    Paths m_paths;
    CryptStore &m_store;
    ScriptRunner m_runner;
    QString m_buildVersion;
    QString m_user;
};
