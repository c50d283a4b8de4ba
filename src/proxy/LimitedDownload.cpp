#include "LimitedDownload.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

QNetworkAccessManager &manager()
{
    static QNetworkAccessManager *nam = new QNetworkAccessManager;
    return *nam;
}

QNetworkReply *start(QNetworkAccessManager &nam, const QString &address,
                     const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request{QUrl(address)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(30000);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return nam.get(request);
}

void watch(QNetworkReply *reply, qint64 limit, bool acceptErrorStatus, std::function<void(const LimitedDownload::Result &)> done)
{
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge, limit] {
        body->append(reply->readAll());
        if (body->size() > limit && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, tooLarge, limit, acceptErrorStatus, done] {
        body->append(reply->readAll());
        LimitedDownload::Result result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool httpError = reply->error() >= QNetworkReply::ContentAccessDenied &&
                               reply->error() <= QNetworkReply::UnknownServerError && result.status > 0;
        if (*tooLarge || body->size() > limit) {
            result.error = QStringLiteral("the reply is larger than %1 bytes").arg(limit);
        } else if (reply->error() != QNetworkReply::NoError && !(httpError && acceptErrorStatus)) {
            result.error = result.status > 0 ? QStringLiteral("HTTP status %1").arg(result.status) : reply->errorString();
        } else {
            result.ok = true;
            result.body = *body;
        }
        reply->deleteLater();
        done(result);
    });
}

} // namespace

bool LimitedDownload::isAllowedAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void LimitedDownload::get(const QString &address, const QList<QPair<QByteArray, QByteArray>> &headers,
                          QObject *context, Callback callback, qint64 limit, bool acceptErrorStatus)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    auto finish = [guard, hasContext, callback](const Result &result) {
        if (hasContext && !guard)
            return;
        callback(result);
    };
    if (!isAllowedAddress(address)) {
        Result result;
        result.error = QStringLiteral("only http and https addresses are fetched");
        QTimer::singleShot(0, &manager(), [finish, result] { finish(result); });
        return;
    }
    watch(start(manager(), address, headers), limit, acceptErrorStatus, finish);
}

LimitedDownload::Result LimitedDownload::getBlocking(const QString &address, qint64 limit, int timeoutMs)
{
    Result result;
    if (!isAllowedAddress(address)) {
        result.error = QStringLiteral("only http and https addresses are fetched");
        return result;
    }
    QNetworkAccessManager nam;
    QEventLoop loop;
    bool done = false;
    watch(start(nam, address, {}), limit, false, [&](const Result &r) {
        result = r;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    if (!done)
        result.error = QStringLiteral("timed out");
    return result;
}
