/*
 * Decides whether a URL belongs to the service and supplies the web site's base address and the
 * member id used with its pages. Each settings read calls ensureLoaded first. isServiceUrl narrows
 * step by step: web address, no user info, permitted scheme, then a host and port match against
 * the configured list. The member id comes from a callback kept in a function-local static.
 */
#include "ServiceHosts.h"

#include "DeploymentSettings.h"

namespace {

int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
}

} // namespace

QStringList ServiceHosts::hosts()
{
    DeploymentSettings::shared().ensureLoaded();
    return DeploymentSettings::shared().stringList(SettingKey::WebHosts);
}

bool ServiceHosts::allowsPlainHttp()
{
    DeploymentSettings::shared().ensureLoaded();
    return DeploymentSettings::shared().boolean(SettingKey::AllowPlainHttp, false);
}

bool ServiceHosts::isWebAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool ServiceHosts::isServiceUrl(const QUrl &url)
{
    if (!isWebAddress(url) || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") && !allowsPlainHttp())
        return false;
    const QString host = url.host().toLower();
    // An address without a port gets its scheme's default, so https on a bare host counts as 443:
    // it matches the entry "host:443" but not "host:8443".
    const int port = url.port(defaultPort(scheme));
    for (const QString &entry : hosts()) {
        const QString e = entry.trimmed().toLower();
        if (e.isEmpty())
            continue;
        // "host", "host:port", "[v6]" or "[v6]:port", read as an address authority.
        const QUrl pattern(QStringLiteral("x://") + e, QUrl::StrictMode);
        // An entry with a path, even a lone trailing slash, is skipped, not cut down to its host.
        if (!pattern.isValid() || pattern.host().isEmpty() || !pattern.path().isEmpty())
            continue;
        if (pattern.host() != host)
            continue;
        if (pattern.port() == -1 || pattern.port() == port)
            return true;
    }
    return false;
}

bool ServiceHosts::sameOrigin(const QUrl &a, const QUrl &b)
{
    if (!isWebAddress(a) || !isWebAddress(b))
        return false;
    const QString sa = a.scheme().toLower();
    const QString sb = b.scheme().toLower();
    return sa == sb && a.host().toLower() == b.host().toLower() && a.port(defaultPort(sa)) == b.port(defaultPort(sb));
}

QString serviceWebSite()
{
    DeploymentSettings::shared().ensureLoaded();
    QString site = DeploymentSettings::shared().string(SettingKey::WebSite, QStringLiteral("http://www.velto.example"));
    // Trailing slashes go, so a path starting with "/" can be appended without doubling it.
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site;
}

namespace {

std::function<QString()> &memberIdSource()
{
    static std::function<QString()> source;
    return source;
}

} // namespace

QString webMemberId()
{
    // The source is asked on each call, so a changed id shows at the next one.
    const QString id = memberIdSource() ? memberIdSource()() : QString();
    return id.isEmpty() ? QStringLiteral("0") : id;
}

void setWebMemberIdSource(std::function<QString()> source)
{
    memberIdSource() = std::move(source);
}
