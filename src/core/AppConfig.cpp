#include "AppConfig.h"

#include <QUrl>

#include "DeploymentSettings.h"
#include "DomainManager.h"

AppConfig::URLConfigClass &AppConfig::URLConfigClass::shared()
{
    static URLConfigClass instance;
    return instance;
}

QStringList AppConfig::URLConfigClass::candidates() const
{
    QStringList out;
    for (QString base : DeploymentSettings::shared().stringList(SettingKey::ApiBases)) {
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        out << base;
    }
    return out;
}

QString AppConfig::URLConfigClass::defaultBase() const
{
    const QStringList list = candidates();
    return (list.isEmpty() ? QString() : list.first()) + QLatin1Char('/');
}

QString AppConfig::URLConfigClass::apiBaseURL() const
{
    const QString domain = DomainManager::shared().domain();
    if (!domain.isEmpty())
        return domain + QLatin1Char('/');
    return defaultBase();
}

bool plainHttpAllowed()
{
    return DeploymentSettings::shared().boolean(SettingKey::AllowPlainHttp, false);
}

bool isUsableServiceUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && plainHttpAllowed());
}
