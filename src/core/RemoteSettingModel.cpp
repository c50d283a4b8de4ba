/*
 * Builds the default image address from the configured host, carrying only the checked host and
 * port into a fresh https URL.
 */
#include "RemoteSettingModel.h"

#include <QRegularExpression>
#include <QUrl>

#include "DeploymentSettings.h"

QString RemoteSettingModel::defaultImagesUrl()
{
    QString host = DeploymentSettings::shared().string(SettingKey::ImageHost).trimmed();
    if (host.isEmpty())
        return {};
    // Without a scheme, QUrl would read the host in "images:8080" as the scheme.
    if (!host.contains(QLatin1String("://")))
        host.prepend(QLatin1String("https://"));
    const QUrl url(host, QUrl::StrictMode);
    const QString path = url.path();
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(path.isEmpty() || path == QLatin1String("/")))
        return {};
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9.-]+$"));
    if (!hostPattern.match(url.host()).hasMatch())
        return {};
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(url.host());
    // port() is -1 when none is given, and the address then has no port part.
    if (url.port() > 0)
        base.setPort(url.port());
    base.setPath(QStringLiteral("/mobile/images/"));
    return base.toString();
}
