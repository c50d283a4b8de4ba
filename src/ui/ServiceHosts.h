#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// Which web pages belong to the service: the deployment's host list
// ("web_hosts": "host" for any port, or "host:port"), over https, or plain
// http only where "allow_plain_http" allows it. Only such pages get the
// Authorization header and may use the JavaScript bridge. Any thread.
class ServiceHosts
{
public:
    // True when url is an http(s) address on one of the service's hosts.
    static bool isServiceUrl(const QUrl &url);
    // The same test for an origin ("scheme://host[:port]").
    static bool isServiceOrigin(const QUrl &origin) { return isServiceUrl(origin); }
    // True when a and b have the same scheme, host and port.
    static bool sameOrigin(const QUrl &a, const QUrl &b);
    // True for an address the client may navigate to or hand to the
    // browser: http or https with a host.
    static bool isWebAddress(const QUrl &url);

    // The deployment's list (tests read it back).
    static QStringList hosts();
    static bool allowsPlainHttp();
};

// The service's web site: the deployment's "web_site" base address, or the
// built-in one. Its host serves the share, agreement and privacy pages.
QString serviceWebSite();

// The signed-in member's id for the Authorization header of the service's
// pages: "0" until the account layer registers its source.
QString webMemberId();
void setWebMemberIdSource(std::function<QString()> source);
