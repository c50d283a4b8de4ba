#include "QRCode.h"

#include <QPainter>

#include "LogManager.h"
#include "ModuleLoader.h"
#include "QREncoding.h"

QList<QByteArray> QRCode::modules(const QString &text)
{
    QString error;
    QREncoding *encoder = ModuleLoader::load<QREncoding>(QStringLiteral("velto_qrcode"), &error);
    if (!encoder) {
        logInfo({QStringLiteral("QR codes cannot be made:"), error});
        return {};
    }
    return encoder->modules(text);
}

QImage QRCode::scaledImage(const QList<QByteArray> &modules, int side)
{
    const int count = int(modules.size());
    if (count == 0 || side <= 0)
        return QImage();
    // Every module the same whole number of pixels: modules of mixed sizes
    // (3 and 4 pixels side by side) keep readers from finding the grid. The
    // pixels left over widen the white margin around the code.
    const int scale = side / (count + 2 * kQuietModules);
    if (scale < 1)
        return QImage();
    const int offset = (side - count * scale) / 2;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < count * scale; ++y) {
        const QByteArray &row = modules.at(y / scale);
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(offset + y));
        for (int x = 0; x < count * scale; ++x)
            if (row.at(x / scale))
                line[offset + x] = qRgb(0, 0, 0);
    }
    return image;
}

QImage QRCode::overlayLogo(const QImage &logo, const QImage &qrImage, const QSize &logoSize)
{
    if (logo.isNull() || qrImage.isNull())
        return qrImage;
    QImage out = qrImage.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&out);
    if (!painter.isActive())
        return qrImage;
    const QRect target((out.width() - logoSize.width()) / 2, (out.height() - logoSize.height()) / 2,
                       logoSize.width(), logoSize.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, logo);
    painter.end();
    return out;
}

QImage QRCode::makeImage(const QString &text, const QImage &logo)
{
    const QList<QByteArray> matrix = modules(text);
    if (matrix.isEmpty())
        return QImage();
    const QImage code = scaledImage(matrix, kImageSide);
    return logo.isNull() ? code : overlayLogo(logo, code, QSize(kLogoSide, kLogoSide));
}
