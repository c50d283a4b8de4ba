#pragma once

#include <QString>
#include <QStringList>

// The API base every caller puts in front of its "mac/" path.
class AppConfig
{
public:
    class URLConfigClass
    {
    public:
        static URLConfigClass &shared();
        // The chosen base + "/", or the default base (first candidate + "/")
        // until a candidate has passed. Computed at every read.
        QString apiBaseURL() const;
        // The candidate bases from the deployment settings, in order, without
        // a trailing "/".
        QStringList candidates() const;
        QString defaultBase() const;

    private:
        URLConfigClass() = default;
    };
};

// True when the deployment allows plain-HTTP addresses.
bool plainHttpAllowed();
// True for an http(s) URL with a host that this deployment may use: https
// always, http only when plain HTTP is allowed.
bool isUsableServiceUrl(const QString &url);
