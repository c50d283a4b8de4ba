#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Switches the desktop's proxy between the PAC address, the global SOCKS5
// proxy and off by running the system-proxy tool (velto-proxy-conf) with an
// argument vector, and serves the PAC file from a loopback HTTP server. The
// first change records the desktop's own settings, in a file of the user's
// state folder written before anything is changed, so that restoreDesktop()
// can put them back (on quit); the file is removed once they are back. Each
// change also notes there, before the tool runs, the keys it sets. A client
// that is killed leaves the file: the next start puts those settings back
// (restoreLeftoverDesktop()) while the desktop still shows what that client
// set, and a change made before that takes the recorded settings as the ones
// to put back, never the leftover proxy the desktop may still show. A
// desktop the user has set otherwise since is left as it is, and a file
// that is not a whole record of this user's client changes nothing (it is
// set aside); the user is told of both. Main thread (but
// restoreLeftoverDesktop()); each call blocks while the tool runs. A tool
// that fails is reported to the user and the call returns false.
class ProxyConfHelper
{
public:
    // The tool's path: next to the client's program, or set by tests.
    static QString toolPath();
    static void setToolPath(const QString &path);
    // How long a run of the tool may take before it counts as failed (and
    // is stopped); 0 restores the default.
    static void setToolTimeoutMs(int ms);

    static bool callHelper(const QStringList &arguments);
    static void addArguments4ManualSpecifyNetworkServices(QStringList &arguments);
    static bool enablePACProxy(const QString &fileName);
    static bool enableGlobalProxy();
    static bool enableWhiteListProxy();
    static bool disableProxy(const QString &unused = QStringLiteral("hi"));
    // The PAC URL; nothing when the server could not start.
    static std::optional<QString> startPACServer(const QString &fileName);
    static void stopPACServer();
    static bool isPACServerRunning();
    // The tool at toolPath() prints exactly the version this client carries.
    static bool isVersionOk();
    // The tool ships with the client (beside its program, or in
    // /usr/libexec/velto) and changes only the user's own desktop settings,
    // so nothing needs administrator rights and there is no install script:
    // install() checks the tool and, when it is missing or of another
    // version, logs "installation failure", tells the user to reinstall the
    // client and returns false. Nothing in the client calls it.
    static bool install();

    // True when the client changed the desktop's proxy since it started.
    static bool changedDesktop();
    // Puts back the desktop's settings exactly as they were before the first
    // change; when that cannot be done the desktop's proxy is switched off
    // and the user is told. The record goes once that is done.
    static bool restoreDesktop();
    // At start: the settings that a client of this user recorded and never
    // put back (it was killed) go back while the desktop still shows what
    // that client set, or the proxy is switched off with the notice when they
    // cannot; nothing when that client still runs. A desktop set otherwise
    // since stays as it is (the record goes, with a notice); a file that is
    // not a whole record is set aside (with a notice) and changes nothing.
    // True when nothing is left to put back. Any thread; notices reach the
    // main thread.
    static bool restoreLeftoverDesktop();
    // Forgets this run's record (and removes its file).
    static void forgetDesktopStateForTesting();

    // The arguments of each change, for tests that compare command lines.
    static QStringList globalArguments();
};

// The network services the proxy may be applied to: NetworkManager's
// connections when nmcli is there, otherwise one entry for the desktop.
class ProxyConfTool
{
public:
    static QList<QVariantMap> networkServicesList();
};
