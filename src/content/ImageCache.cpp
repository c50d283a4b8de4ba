#include "ImageCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include "ContentNetwork.h"
#include "ContentSupport.h"

ImageCache &ImageCache::shared()
{
    static ImageCache *cache = new ImageCache;
    return *cache;
}

ImageCache::ImageCache() : QObject(QCoreApplication::instance())
{
    QNetworkAccessManager &network = contentNetwork();
    if (!network.cache()) {
        auto *disk = new QNetworkDiskCache(&network);
        disk->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                QStringLiteral("/images"));
        disk->setMaximumCacheSize(64 * 1024 * 1024);
        network.setCache(disk);
    }
}

bool ImageCache::isCached(const QString &address) const
{
    return m_memory.contains(content::webAddress(address));
}

namespace {

// The picture the bytes hold, read on a worker thread; null when they hold
// none or one too large to decode.
QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(int(ImageCache::kMaxPixels * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > ImageCache::kMaxPixels)
        return QImage();
    return reader.read();
}

} // namespace

void ImageCache::load(const QString &address, QObject *receiver, std::function<void(const QPixmap &)> done)
{
    const QUrl url = content::webAddress(address);
    if (url.isEmpty()) {
        done(QPixmap());
        return;
    }
    const auto it = m_memory.constFind(url);
    if (it != m_memory.constEnd()) {
        done(*it);
        return;
    }
    const bool underWay = m_pending.contains(url);
    m_pending[url].append({QPointer<QObject>(receiver), std::move(done)});
    if (underWay)
        return;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(30000);
    QNetworkReply *reply = contentNetwork().get(request);
    ++m_downloads;
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            finish(url, QPixmap());
            return;
        }
        const QByteArray bytes = reply->read(kMaxBytes + 1);
        if (bytes.isEmpty() || bytes.size() > kMaxBytes) {
            finish(url, QPixmap());
            return;
        }
        // The watcher goes with the cache: a picture decoded after that is dropped.
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, url] {
            watcher->deleteLater();
            finish(url, QPixmap::fromImage(watcher->result()));
        });
        watcher->setFuture(QtConcurrent::run(decode, bytes));
    });
}

void ImageCache::finish(const QUrl &url, const QPixmap &picture)
{
    if (!picture.isNull())
        m_memory.insert(url, picture);
    const QList<Waiter> waiters = m_pending.take(url);
    for (const Waiter &w : waiters)
        if (w.receiver)
            w.done(picture);
}

void ImageCache::setImage(QLabel *view, const QString &address)
{
    static const char *const kWanted = "veltoImageRequest";
    view->setScaledContents(true);
    view->setPixmap(QPixmap());
    const quint64 request = ++m_requests;
    view->setProperty(kWanted, request);
    QPointer<QLabel> target(view);
    load(address, view, [target, request](const QPixmap &picture) {
        if (target && target->property(kWanted).toULongLong() == request)
            target->setPixmap(picture);
    });
}
