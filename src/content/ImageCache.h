#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <functional>

#include "PictureDecoder.h"

class QLabel;
class QWidget;

// Remote pictures of the service (banners, link pictures, the rule picture,
// the QR code of the contact tab, pictures in the service's HTML, the boot
// page, the purchase pages' pictures): loaded over http or https only, at
// most kMaxBytes and kMaxPixels, and only raster pictures (see
// PictureDecoder). Each asker says at what size it shows the picture, and
// the picture is decoded at that size on a worker thread (a few at a time,
// within a budget of memory), so a large picture costs its full size only
// while it is decoded. Decoded pictures are kept in memory by address and
// size, up to kMemoryBytes, the least recently used going first; the bytes
// stay on disk in the client's cache folder, so that a second look needs no
// download. A download ends when nothing came for kIdleMs or when
// kDeadlineMs have passed since it started, whatever came. Asking again for
// an address on its way waits for the same download. Anything that is no
// web address loads nothing. The main thread only hands finished pictures
// over. Main thread.
class ImageCache : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;
    // A picture larger than this (width times height) is not decoded.
    static constexpr qint64 kMaxPixels = PictureDecoder::kMaxPixels;
    // What the decoded pictures kept in memory may take.
    static constexpr qint64 kMemoryBytes = 32 * 1024 * 1024;
    // What the pictures being decoded may take at once (a larger one is
    // decoded alone).
    static constexpr qint64 kDecodingBytes = 64 * 1024 * 1024;
    static constexpr int kIdleMs = 30000;
    static constexpr int kDeadlineMs = 30000;
    static ImageCache &shared();
    ~ImageCache() override;

    using Done = std::function<void(const QImage &)>;
    // done runs once with the picture at the size fit gives it (a null
    // image when there is none), unless receiver is gone by then; at once
    // when the picture is in memory.
    void load(const QString &address, const PictureFit &fit, QObject *receiver, Done done);

    using Setter = std::function<void(const QPixmap &)>;
    // Shows the picture of address in view through set, stretched to the
    // view's size: set gets a null pixmap at once, then the picture when it
    // comes (a null one when it fails). The picture is decoded at the size
    // the view has (once it has one), and again when the view grows past
    // it. Only the latest address asked for a view is shown: a picture
    // asked for before that arrives late is dropped.
    void show(QWidget *view, const QString &address, Setter set);
    // show() into a label with scaled contents (the label is emptied first).
    void setImage(QLabel *view, const QString &address);

    int downloadCount() const { return m_downloads; }
    // Downloads and decodings under way.
    int loadsUnderWay() const { return int(m_downloading.size() + m_decoding.size()); }
    // The bytes of the decoded pictures held in memory.
    qint64 memoryBytes() const { return m_memory.totalCost(); }
    void clearMemoryForTesting() { m_memory.clear(); }
    // The overall time a download may take (0: kDeadlineMs again).
    static void setDeadlineForTesting(int ms);

private:
    ImageCache();
    struct Key
    {
        QUrl url;
        PictureFit fit;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed);
    struct Waiter
    {
        PictureFit fit;
        QPointer<QObject> receiver;
        Done done;
    };
    struct Decoded
    {
        Key key;
        QImage picture;
    };
    void download(const QUrl &url);
    void downloaded(const QUrl &url, const QByteArray &bytes);
    void decode(const Key &key, const QByteArray &bytes);
    void handOver();
    void finish(const Key &key, const QImage &picture);

    QCache<Key, QImage> m_memory;
    QHash<QUrl, QList<Waiter>> m_downloading;
    QHash<Key, QList<Waiter>> m_decoding;
    int m_downloads = 0;
    // Filled by the workers, emptied on the main thread in one go.
    QMutex m_decodedLock;
    QList<Decoded> m_decoded;
    // In KiB; declared before the pool, whose end waits for its workers.
    QSemaphore m_decodingBudget{int(kDecodingBytes / 1024)};
    QThreadPool m_decoders;
};
