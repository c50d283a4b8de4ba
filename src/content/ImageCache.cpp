#include "ImageCache.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <atomic>

#include "ContentNetwork.h"
#include "ContentSupport.h"

namespace {

std::atomic<int> g_deadlineMs{ImageCache::kDeadlineMs};

// What a view shows through ImageCache::show: the address asked for last,
// and the size it was decoded for. A child of the view, watching its size.
class ViewPicture : public QObject
{
    Q_OBJECT
public:
    explicit ViewPicture(QWidget *view) : QObject(view), m_view(view)
    {
        setObjectName(QStringLiteral("veltoViewPicture"));
        m_later.setSingleShot(true);
        m_later.setInterval(0);
        connect(&m_later, &QTimer::timeout, this, &ViewPicture::ask);
        view->installEventFilter(this);
    }

    static ViewPicture *of(QWidget *view)
    {
        if (auto *p = view->findChild<ViewPicture *>(QString(), Qt::FindDirectChildrenOnly))
            return p;
        return new ViewPicture(view);
    }

    void start(const QString &address, ImageCache::Setter set)
    {
        ++m_request;
        m_address = address;
        m_set = std::move(set);
        m_asked = QSize();
        m_shown = false;
        m_set(QPixmap());
        // A view without a size yet is asked for when it gets one.
        ask();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::Resize && !m_address.isEmpty()) {
            const QSize size = m_view->size();
            if (!m_asked.isValid() || size.width() > m_asked.width() || size.height() > m_asked.height())
                m_later.start();
        }
        return false;
    }

private:
    void ask()
    {
        m_later.stop();
        const QSize size = m_view->size();
        if (m_address.isEmpty() || size.isEmpty())
            return;
        m_asked = size;
        const quint64 request = m_request;
        const PictureFit fit{size, Qt::IgnoreAspectRatio, m_view->devicePixelRatioF()};
        ImageCache::shared().load(m_address, fit, this, [this, request](const QImage &picture) {
            if (request != m_request)
                return;
            // A failed larger version keeps the smaller one shown.
            if (picture.isNull() && m_shown)
                return;
            m_shown = !picture.isNull();
            m_set(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
        });
    }

    QWidget *m_view;
    QTimer m_later;
    QString m_address;
    ImageCache::Setter m_set;
    quint64 m_request = 0;
    QSize m_asked;
    bool m_shown = false;
};

} // namespace

size_t qHash(const ImageCache::Key &key, size_t seed)
{
    return qHashMulti(seed, key.url, key.fit.box.width(), key.fit.box.height(), int(key.fit.mode), key.fit.ratio);
}

ImageCache &ImageCache::shared()
{
    static ImageCache *cache = new ImageCache;
    return *cache;
}

ImageCache::ImageCache() : QObject(QCoreApplication::instance())
{
    m_memory.setMaxCost(kMemoryBytes);
    m_decoders.setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
    QNetworkAccessManager &network = contentNetwork();
    if (!network.cache()) {
        auto *disk = new QNetworkDiskCache(&network);
        disk->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                QStringLiteral("/images"));
        disk->setMaximumCacheSize(64 * 1024 * 1024);
        network.setCache(disk);
    }
}

ImageCache::~ImageCache()
{
    m_decoders.waitForDone();
}

void ImageCache::setDeadlineForTesting(int ms)
{
    g_deadlineMs = ms > 0 ? ms : kDeadlineMs;
}

void ImageCache::load(const QString &address, const PictureFit &fit, QObject *receiver, Done done)
{
    const QUrl url = content::webAddress(address);
    if (url.isEmpty()) {
        done(QImage());
        return;
    }
    const Key key{url, fit};
    if (const QImage *picture = m_memory.object(key)) {
        done(*picture);
        return;
    }
    Waiter waiter{fit, QPointer<QObject>(receiver), std::move(done)};
    if (const auto decoding = m_decoding.find(key); decoding != m_decoding.end()) {
        decoding->append(std::move(waiter));
        return;
    }
    const bool underWay = m_downloading.contains(url);
    m_downloading[url].append(std::move(waiter));
    if (!underWay)
        download(url);
}

void ImageCache::download(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(kIdleMs);
    QNetworkReply *reply = contentNetwork().get(request);
    ++m_downloads;
    // The idle timeout lets a server that sends a byte now and then go on
    // for ever: the deadline ends the download whatever comes.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(g_deadlineMs.load());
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
        QByteArray bytes;
        if (reply->error() == QNetworkReply::NoError)
            bytes = reply->read(kMaxBytes + 1);
        downloaded(url, bytes.size() > kMaxBytes ? QByteArray() : bytes);
    });
}

void ImageCache::downloaded(const QUrl &url, const QByteArray &bytes)
{
    const QList<Waiter> waiters = m_downloading.take(url);
    // One decoding for each size asked; askers of a size already being
    // decoded (a second download of the address) join it.
    QList<Key> started;
    for (const Waiter &w : waiters) {
        const Key key{url, w.fit};
        const bool underWay = m_decoding.contains(key);
        m_decoding[key].append(w);
        if (!underWay)
            started.append(key);
    }
    for (const Key &key : started) {
        if (bytes.isEmpty())
            finish(key, QImage());
        else
            decode(key, bytes);
    }
}

void ImageCache::decode(const Key &key, const QByteArray &bytes)
{
    m_decoders.start([this, key, bytes] {
        PictureDecoder decoder(bytes);
        QImage picture;
        if (decoder.size().isValid()) {
            // Most readers hold the full picture while it is scaled down:
            // only so many of those at once.
            const int units = int(qBound<qint64>(1, decoder.decodingBytes(key.fit) / 1024 + 1, kDecodingBytes / 1024));
            m_decodingBudget.acquire(units);
            picture = decoder.read(key.fit);
            m_decodingBudget.release(units);
        }
        bool first = false;
        {
            QMutexLocker lock(&m_decodedLock);
            first = m_decoded.isEmpty();
            m_decoded.append({key, picture});
        }
        if (first)
            QMetaObject::invokeMethod(this, &ImageCache::handOver, Qt::QueuedConnection);
    });
}

void ImageCache::handOver()
{
    QList<Decoded> decoded;
    {
        QMutexLocker lock(&m_decodedLock);
        decoded.swap(m_decoded);
    }
    for (const Decoded &d : decoded)
        finish(d.key, d.picture);
}

void ImageCache::finish(const Key &key, const QImage &picture)
{
    if (!picture.isNull())
        m_memory.insert(key, new QImage(picture), qMax<qsizetype>(1, picture.sizeInBytes()));
    const QList<Waiter> waiters = m_decoding.take(key);
    for (const Waiter &w : waiters)
        if (w.receiver)
            w.done(picture);
}

void ImageCache::show(QWidget *view, const QString &address, Setter set)
{
    ViewPicture::of(view)->start(address, std::move(set));
}

void ImageCache::setImage(QLabel *view, const QString &address)
{
    view->setScaledContents(true);
    show(view, address, [view](const QPixmap &picture) { view->setPixmap(picture); });
}

#include "ImageCache.moc"
