#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>

// The size a picture is shown at, which is the most it is decoded at.
// box is in logical pixels (an invalid box: no bound); with
// Qt::KeepAspectRatio the picture fits inside it, with Qt::IgnoreAspectRatio
// it is stretched to it (a label with scaled contents, an <img> with both
// its width and its height). ratio is the screen's device pixel ratio.
struct PictureFit
{
    QSize box;
    Qt::AspectRatioMode mode = Qt::KeepAspectRatio;
    qreal ratio = 1;

    // The device pixels a picture of natural pixels is decoded at: never more
    // than it has, never more than the box times the ratio.
    //   natural 4096x4096, box 345x1024, keep aspect, ratio 2 -> 690x690
    //   natural 200x100,   box 345x1024, keep aspect, ratio 2 -> 200x100
    //   natural 4096x1024, box 50x50,    stretched,   ratio 1 -> 50x50
    QSize decodedSize(const QSize &natural) const;
    // The device pixel ratio that shows decoded at the size the box gives
    // natural (keep aspect: natural's own size when it fits).
    qreal decodedRatio(const QSize &natural, const QSize &decoded) const;
    bool operator==(const PictureFit &) const = default;
};

// Reads a picture from bytes that came from outside. Only raster formats
// that name no other file are read (PNG, JPEG, GIF, BMP, and WebP when Qt
// has its plugin), the format chosen from the bytes' own signature and
// forced on the reader: a vector picture, whatever its label, is no picture
// here, so nothing the bytes name is ever opened. A picture of more than
// kMaxPixels is not decoded. Any thread; one decoder per thread.
class PictureDecoder
{
public:
    static constexpr qint64 kMaxPixels = 4096LL * 4096LL;

    explicit PictureDecoder(const QByteArray &bytes);
    PictureDecoder(const PictureDecoder &) = delete;
    PictureDecoder &operator=(const PictureDecoder &) = delete;

    // "png", "jpeg", "gif", "bmp" or "webp" by the first bytes; empty for
    // anything else (SVG, text, a format Qt cannot read here).
    static QByteArray formatOf(const QByteArray &bytes);

    // The picture's own size; invalid when the bytes hold no readable
    // picture or one of more than kMaxPixels.
    QSize size() const { return m_size; }
    // The bytes that decoding to fit takes at most: the decoded size for a
    // reader that scales while it reads (a PNG that is not interlaced), the
    // picture's own size for the others.
    qint64 decodingBytes(const PictureFit &fit) const;
    // The picture at the size fit gives it; null when there is none.
    QImage read(const PictureFit &fit);

private:
    QBuffer m_buffer;
    QImageReader m_reader;
    QSize m_size;
    bool m_scalesWhileReading = false;
};
