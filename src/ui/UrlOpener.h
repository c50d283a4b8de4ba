#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens addresses that come from the service (purchase site, online service,
// links, the update download) in the default browser. Only an "https:" or
// "http:" address with a host is opened; anything else (an empty text, a
// file, a custom scheme) is refused and logged. Where another program's link
// belongs (a contact: mail, chat), openAppLink takes those links too.
class UrlOpener
{
public:
    // The address as the text names it, in strict parsing; invalid when the
    // text is no URL.
    static QUrl parse(const QString &text);
    static bool isOpenable(const QUrl &url);
    enum class Outcome {
        opened,
        refused,   // no web address: nothing was handed to the desktop
        noHandler, // a web address, but no browser (or other handler) took it
    };
    // Hands the address to the desktop and says how that went.
    static Outcome openAddress(const QUrl &url);
    static Outcome openAddress(const QString &text) { return openAddress(parse(text)); }
    // Hands the address to the desktop; true when it was opened.
    static bool open(const QUrl &url) { return openAddress(url) == Outcome::opened; }
    static bool open(const QString &text) { return open(parse(text)); }
    // The notice for an address that did not open (source text, to translate);
    // null when it opened.
    static const char *failureNotice(Outcome outcome);
    // Hands the address to the desktop; when it did not open, shows why (the
    // translated failureNotice) as a short notice over the main window.
    // True when it was opened. Main thread.
    static bool openOrTell(const QString &text);

    // A link that another program of the desktop handles: a web address as
    // above, or any other address with a scheme (mail, chat and other apps'
    // links: "mailto:", "tencent://", "weixin://"), except what would run or
    // read something of this machine ("file:", "javascript:", "data:", ...).
    static bool isAppLink(const QUrl &url);
    // Hands such a link to the desktop; anything else is refused and logged.
    static Outcome openAppLink(const QUrl &url);

    // Tests: replaces the desktop's opener (null: the desktop's again).
    static void setOpenerForTesting(std::function<bool(const QUrl &)> opener);
};
