#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

// One GET of an http(s) address with a size limit, for rule lists,
// subscription feeds and the release file. Any other scheme fails at once;
// a reply over the limit is cut off and fails; an HTTP error status fails
// unless acceptErrorStatus is set (a feed body that came with a 404 is
// still a feed). The callback runs once, on the main thread.
namespace LimitedDownload {
struct Result
{
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString error;
};
using Callback = std::function<void(const Result &)>;
constexpr qint64 kDefaultLimit = 8 * 1024 * 1024;
void get(const QString &address, const QList<QPair<QByteArray, QByteArray>> &headers, QObject *context,
         Callback callback, qint64 limit = kDefaultLimit, bool acceptErrorStatus = false);
// Blocking variant for worker threads (the update check).
Result getBlocking(const QString &address, qint64 limit = kDefaultLimit, int timeoutMs = 30000);
bool isAllowedAddress(const QString &address);
} // namespace LimitedDownload
