#include "RouteFileDownloader.h"

#include "base/MainThreadObject.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <cstdio>

#include "AppConfig.h"
#include "AtomicFile.h"
#include "LogManager.h"

RouteFileDownloader &RouteFileDownloader::shared()
{
    static RouteFileDownloader *instance = onMainThread(new RouteFileDownloader());
    return *instance;
}

RouteFileDownloader::RouteFileDownloader() = default;

QString RouteFileDownloader::routeFilePath(const QString &name)
{
    const QString caches = FileHelper::cachesPath(QString());
    if (caches.isEmpty())
        return QString();
    return caches + QStringLiteral("/route") + name + QStringLiteral(".txt");
}

bool RouteFileDownloader::isRouteFileName(const QString &name)
{
    if (name.size() != 32)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

void RouteFileDownloader::downloadRouteFile(const QString &url, const QString &name, Completion completion)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, url, name, completion] { start(url, name, completion); },
                                  Qt::QueuedConnection);
        return;
    }
    start(url, name, completion);
}

void RouteFileDownloader::start(const QString &url, const QString &name, const Completion &completion)
{
    const auto finish = [completion](Outcome outcome) {
        if (completion)
            completion(outcome);
    };
    if (!isRouteFileName(name)) {
        finish(Outcome::Refused);
        return;
    }
    const QString path = routeFilePath(name);
    if (path.isEmpty()) {
        finish(Outcome::Failed);
        return;
    }
    if (QFile::exists(path)) {
        std::puts("need not to down route");
        std::fflush(stdout);
        finish(Outcome::Present);
        return;
    }
    const QString key = name.toLower();
    if (m_running.contains(key)) {
        finish(Outcome::InProgress);
        return;
    }
    if (!isUsableServiceUrl(url)) {
        logInfo({QStringLiteral("route file address refused:"), url});
        finish(Outcome::Refused);
        return;
    }

    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(url, QUrl::StrictMode)};
    request.setTransferTimeout(kTimeoutMs);
    // An https address is never redirected to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_running.insert(key);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, name, path, url, finish] {
        reply->deleteLater();
        m_running.remove(key);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            logInfo({QStringLiteral("route file download failed:"), url, reply->errorString(), status});
            finish(Outcome::Failed);
            return;
        }
        const QByteArray body = reply->readAll();
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
        if (digest.compare(name, Qt::CaseInsensitive) != 0) {
            logInfo({QStringLiteral("route file does not match its name:"), url, digest});
            finish(Outcome::Failed);
            return;
        }
        QString why;
        if (!AtomicFile::write(path, body, 0600, &why, 0700)) {
            logInfo({QStringLiteral("route file not stored:"), why});
            finish(Outcome::Failed);
            return;
        }
        finish(Outcome::Stored);
    });
}
