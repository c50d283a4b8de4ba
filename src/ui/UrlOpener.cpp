/*
 * Checks addresses and hands them to the desktop. openAddress takes what isOpenable accepts,
 * openAppLink what the wider isAppLink accepts; a refusal is logged and goes no further. Both then
 * use hand(), which calls the replacement opener if one is set, otherwise QDesktopServices, and
 * turns the result into an Outcome. openOrTell adds a translated notice for the outcomes that have
 * one.
 */
#include "UrlOpener.h"

#include <QDesktopServices>
#include <QStringList>

#include "HUD.h"
#include "Localized.h"
#include "LogManager.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "UrlOpener";
} // namespace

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

namespace {

// The form used in log lines: user name, password, query and fragment are dropped, so they do not
// reach the log. The opener still gets the full address.
QString shownAddress(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Hands an address already checked to the desktop.
UrlOpener::Outcome hand(const QUrl &url)
{
    const QString shown = shownAddress(url);
    const bool opened = testOpener() ? testOpener()(url) : QDesktopServices::openUrl(url);
    if (opened)
        return UrlOpener::Outcome::opened;
    logInfo({QStringLiteral("no browser or other handler opened the address:"), shown});
    return UrlOpener::Outcome::noHandler;
}

} // namespace

UrlOpener::Outcome UrlOpener::openAddress(const QUrl &url)
{
    if (!isOpenable(url)) {
        logInfo({QStringLiteral("address not opened (only http and https addresses with a host are):"), shownAddress(url)});
        return Outcome::refused;
    }
    return hand(url);
}

bool UrlOpener::isAppLink(const QUrl &url)
{
    // A one-letter scheme is a drive letter, not a scheme.
    if (!url.isValid() || url.scheme().size() < 2)
        return false;
    const QString scheme = url.scheme().toLower();
    // Web addresses need a host here too. Other schemes do not, since a "mailto:" link has none.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return isOpenable(url);
    // A list of exclusions: a scheme not named here passes. The entries are in lower case to match
    // the lowered scheme.
    static const QStringList local = {QStringLiteral("file"), QStringLiteral("javascript"), QStringLiteral("vbscript"),
                                      QStringLiteral("data"), QStringLiteral("blob"), QStringLiteral("about")};
    return !local.contains(scheme);
}

UrlOpener::Outcome UrlOpener::openAppLink(const QUrl &url)
{
    if (!isAppLink(url)) {
        logInfo({QStringLiteral("link not opened (no scheme, a local file or a script):"), shownAddress(url)});
        return Outcome::refused;
    }
    return hand(url);
}

const char *UrlOpener::failureNotice(Outcome outcome)
{
    // An opened address leaves the switch and yields null, which openOrTell takes as nothing to
    // show.
    switch (outcome) {
    case Outcome::opened:
        break;
    case Outcome::refused:
        return "无法打开此地址";
    case Outcome::noHandler:
        return "未找到浏览器，无法打开网页";
    }
    return nullptr;
}

bool UrlOpener::openOrTell(const QString &text)
{
    // An empty text parses to an invalid URL, so it is refused and the user sees the notice for
    // that.
    const Outcome outcome = openAddress(text);
    if (const char *notice = failureNotice(outcome))
        HUD::post(Localized::text(kTexts, notice), HUD::UIStyle::text(), true, 1.5);
    return outcome == Outcome::opened;
}

void UrlOpener::setOpenerForTesting(std::function<bool(const QUrl &)> opener)
{
    testOpener() = std::move(opener);
}
