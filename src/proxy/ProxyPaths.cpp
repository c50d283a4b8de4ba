/*
 * Builds each path as text from the home folder or an XDG variable; nothing here creates or checks
 * a file. The folder functions end their result with a slash, so the file functions simply append
 * a name.
 */
#include "ProxyPaths.h"

#include <QDir>

namespace {

QString xdg(const char *variable, const char *fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // A relative value counts as unset, since it would depend on the working directory. With home
    // /home/u, XDG_STATE_HOME=/tmp/s gives /tmp/s/velto/, while "s" or no value gives
    // /home/u/.local/state/velto/.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return ProxyPaths::home() + QLatin1Char('/') + QLatin1String(fallback);
}

} // namespace

namespace ProxyPaths {

QString home() { return QDir::homePath(); }
QString rulesFolder() { return home() + QStringLiteral("/.Corvalis/"); }
QString legacyRulesFolder() { return home() + QStringLiteral("/.Dorvane/"); }
QString agentFolder() { return xdg("XDG_DATA_HOME", ".local/share") + QStringLiteral("/velto/proxy/"); }
QString stateFolder() { return xdg("XDG_STATE_HOME", ".local/state") + QStringLiteral("/velto/"); }
QString logFolder() { return stateFolder(); }
QString unitFolder() { return xdg("XDG_CONFIG_HOME", ".config") + QStringLiteral("/systemd/user/"); }
QString ssLocalConfig() { return agentFolder() + QStringLiteral("ss-local-config.json"); }
QString privoxyConfig() { return agentFolder() + QStringLiteral("privoxy.config"); }
QString ssLocalLog() { return logFolder() + QStringLiteral("ss-local.log"); }
QString privoxyLog() { return logFolder() + QStringLiteral("privoxy.log"); }
QString ssLocalUnit() { return unitFolder() + QStringLiteral("velto-ss-local.service"); }
QString privoxyUnit() { return unitFolder() + QStringLiteral("velto-privoxy.service"); }
QString desktopProxyRecord() { return stateFolder() + QStringLiteral("desktop-proxy.json"); }
// The label becomes the file name unchanged, so two agents need different labels.
QString agentRecord(const QString &label) { return stateFolder() + label + QStringLiteral(".pid"); }

} // namespace ProxyPaths
