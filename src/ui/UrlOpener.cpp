#include "UrlOpener.h"

#include <QDesktopServices>

#include "LogManager.h"

namespace {

std::function<bool(const QUrl &)> &testOpener()
{
    static std::function<bool(const QUrl &)> opener;
    return opener;
}

} // namespace

QUrl UrlOpener::parse(const QString &text)
{
    return QUrl(text.trimmed(), QUrl::StrictMode);
}

bool UrlOpener::isOpenable(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool UrlOpener::open(const QUrl &url)
{
    if (!isOpenable(url)) {
        logInfo({QStringLiteral("address not opened (only http and https addresses with a host are):"),
                 url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)});
        return false;
    }
    if (testOpener())
        return testOpener()(url);
    return QDesktopServices::openUrl(url);
}

void UrlOpener::setOpenerForTesting(std::function<bool(const QUrl &)> opener)
{
    testOpener() = std::move(opener);
}
