#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Every key of GNOME's proxy settings that the proxy client may change, as
// "schema key = value" lines, read with the given gsettings runner (its
// arguments after "gsettings", its output).
inline QStringList desktopProxyKeys(const std::function<QString(const QStringList &)> &gsettings)
{
    QStringList state;
    for (const char *suffix : {"", ".socks", ".http", ".https"})
        for (const char *key : {"mode", "autoconfig-url", "host", "port"}) {
            const bool inMain = *suffix == 0;
            if (inMain != (QLatin1String(key) == QLatin1String("mode") || QLatin1String(key) == QLatin1String("autoconfig-url")))
                continue;
            const QString schema = QStringLiteral("org.gnome.system.proxy") + QLatin1String(suffix);
            state << schema + QLatin1Char(' ') + QLatin1String(key) + QStringLiteral(" = ") +
                         gsettings({QStringLiteral("get"), schema, QLatin1String(key)});
        }
    return state;
}
