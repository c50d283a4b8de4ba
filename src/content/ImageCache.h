#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;

// Remote pictures of the service (banners, link pictures, the rule picture,
// the QR code of the contact tab, pictures in the service's HTML): loaded
// over http or https only, at most kMaxBytes and kMaxPixels, kept in memory
// by address for the run and on disk in the client's cache folder, so that
// a second look needs no download. The download runs in the network's own
// thread and the picture is decoded on a worker thread: the main thread
// only takes the finished picture. Asking again for an address on its way
// waits for the same download. Anything that is no web address loads
// nothing. Main thread.
class ImageCache : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;
    // A picture larger than this (width times height) is not decoded.
    static constexpr qint64 kMaxPixels = 4096LL * 4096LL;
    static ImageCache &shared();

    // done runs once with the picture (a null pixmap when there is none),
    // unless receiver is gone by then; at once when the picture is in memory.
    void load(const QString &address, QObject *receiver, std::function<void(const QPixmap &)> done);
    // Shows the picture of address in view, scaled to it (the view is emptied
    // first). Only the latest address asked for a view is shown: a picture
    // asked for before that arrives late is dropped.
    void setImage(QLabel *view, const QString &address);

    bool isCached(const QString &address) const;
    int downloadCount() const { return m_downloads; }
    // Addresses whose download or decoding is under way.
    int loadsUnderWay() const { return int(m_pending.size()); }
    void clearMemoryForTesting() { m_memory.clear(); }

private:
    ImageCache();
    struct Waiter
    {
        QPointer<QObject> receiver;
        std::function<void(const QPixmap &)> done;
    };
    void finish(const QUrl &url, const QPixmap &picture);
    QHash<QUrl, QPixmap> m_memory;
    QHash<QUrl, QList<Waiter>> m_pending;
    int m_downloads = 0;
    quint64 m_requests = 0;
};
