#include "PictureDecoder.h"

#include <QtMath>

#include <cstring>

namespace {

// The logical size a picture of natural pixels takes in the box.
QSize shownSize(const QSize &natural, const PictureFit &fit)
{
    if (fit.box.isEmpty())
        return natural;
    if (fit.mode == Qt::IgnoreAspectRatio)
        return fit.box;
    if (natural.width() <= fit.box.width() && natural.height() <= fit.box.height())
        return natural;
    return natural.scaled(fit.box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

bool startsWith(const QByteArray &bytes, const char *signature, qsizetype length, qsizetype at = 0)
{
    return bytes.size() >= at + length && std::memcmp(bytes.constData() + at, signature, size_t(length)) == 0;
}

} // namespace

QSize PictureFit::decodedSize(const QSize &natural) const
{
    const QSize shown = shownSize(natural, *this);
    const qreal r = ratio > 0 ? ratio : 1;
    QSize device(qMax(1, qRound(shown.width() * r)), qMax(1, qRound(shown.height() * r)));
    if (mode == Qt::IgnoreAspectRatio)
        return device.boundedTo(natural);
    // Keeping the aspect: the whole picture when the screen could show more.
    if (device.width() >= natural.width() || device.height() >= natural.height())
        return natural;
    return device;
}

qreal PictureFit::decodedRatio(const QSize &natural, const QSize &decoded) const
{
    if (mode == Qt::IgnoreAspectRatio && !box.isEmpty())
        return ratio > 0 ? ratio : 1;
    const QSize shown = shownSize(natural, *this);
    return shown.width() > 0 ? qreal(decoded.width()) / shown.width() : 1;
}

QByteArray PictureDecoder::formatOf(const QByteArray &bytes)
{
    QByteArray format;
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8))
        format = "png";
    else if (startsWith(bytes, "\xff\xd8\xff", 3))
        format = "jpeg";
    else if (startsWith(bytes, "GIF87a", 6) || startsWith(bytes, "GIF89a", 6))
        format = "gif";
    else if (startsWith(bytes, "BM", 2) && bytes.size() >= 26)
        format = "bmp";
    else if (startsWith(bytes, "RIFF", 4) && startsWith(bytes, "WEBP", 4, 8))
        format = "webp";
    static const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    if (format.isEmpty() || !readable.contains(format))
        return QByteArray();
    return format;
}

PictureDecoder::PictureDecoder(const QByteArray &bytes)
{
    const QByteArray format = formatOf(bytes);
    if (format.isEmpty())
        return;
    m_buffer.setData(bytes);
    m_buffer.open(QIODevice::ReadOnly);
    // The reader takes no other format than the one the signature names:
    // no look at the content, no handler of another kind.
    m_reader.setDecideFormatFromContent(false);
    m_reader.setAutoDetectImageFormat(false);
    m_reader.setFormat(format);
    m_reader.setDevice(&m_buffer);
    m_reader.setAllocationLimit(int(kMaxPixels * 4 / (1024 * 1024)));
    // Scaling down in the reader is smooth only at a high quality.
    m_reader.setQuality(100);
    const QSize size = m_reader.size();
    if (size.isValid() && !size.isEmpty() && qint64(size.width()) * size.height() <= kMaxPixels)
        m_size = size;
    // The PNG reader scales row by row, except for an interlaced picture
    // (the interlace method is the last byte of the header chunk).
    m_scalesWhileReading = format == "png" && bytes.size() > 28 && bytes.at(28) == 0;
}

qint64 PictureDecoder::decodingBytes(const PictureFit &fit) const
{
    if (!m_size.isValid())
        return 0;
    const QSize held = m_scalesWhileReading ? fit.decodedSize(m_size) : m_size;
    // Up to 8 bytes a pixel (16 bits a channel).
    return qint64(held.width()) * held.height() * 8;
}

QImage PictureDecoder::read(const PictureFit &fit)
{
    if (!m_size.isValid())
        return QImage();
    const QSize decoded = fit.decodedSize(m_size);
    if (decoded != m_size)
        m_reader.setScaledSize(decoded);
    QImage image = m_reader.read();
    if (image.isNull())
        return QImage();
    if (image.size() != decoded) // a reader that ignored the scaled size
        image = image.scaled(decoded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(fit.decodedRatio(m_size, decoded));
    return image;
}
