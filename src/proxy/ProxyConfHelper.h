#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Switches the desktop's proxy between the PAC address, the global SOCKS5
// proxy and off by running the system-proxy tool (velto-proxy-conf) with an
// argument vector, and serves the PAC file from a loopback HTTP server. The
// first change remembers the desktop's own settings so that restoreDesktop()
// can put them back (on quit). Main thread; each call blocks while the tool
// runs. A tool that fails is reported to the user and the call returns false.
class ProxyConfHelper
{
public:
    // The tool's path: next to the client's program, or set by tests.
    static QString toolPath();
    static void setToolPath(const QString &path);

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
    static bool isVersionOk();

    // True when the client changed the desktop's proxy since it started.
    static bool changedDesktop();
    // Puts back the desktop's settings as they were before the first change.
    static bool restoreDesktop();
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
