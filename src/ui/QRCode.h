#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Turns a text into a crisp black-and-white QR-code image of 300 x 300
// pixels (every module the same whole number of pixels, no grey edges, a
// white margin of at least two modules),
// optionally with a 48 x 48 logo in its centre. The text is encoded as its
// UTF-8 bytes (with the UTF-8 ECI marker when it is not plain ASCII), error
// correction level M. A text that does not fit in a QR code gives a null
// image: callers say so instead of showing a blank code. The code is made by
// libqrencode in the QR-code module, loaded with the first code; when that
// module cannot be loaded every image is null (and the log says why).
class QRCode
{
public:
    static constexpr int kImageSide = 300;
    static constexpr int kLogoSide = 48;
    static constexpr int kQuietModules = 2;

    // Null for a text too long for a QR code; the empty text gives a code
    // without data.
    static QImage makeImage(const QString &text, const QImage &logo = QImage());
    // The module matrix (true: dark), one row a QByteArray of 0/1; empty when
    // the text cannot be encoded.
    static QList<QByteArray> modules(const QString &text);
    // The matrix drawn centred at side x side pixels, each module a square
    // of the same whole number of pixels, without smoothing; null when side
    // leaves less than one pixel per module (margin included).
    static QImage scaledImage(const QList<QByteArray> &modules, int side);
    // The QR image with logo drawn into its centre at logoSize.
    static QImage overlayLogo(const QImage &logo, const QImage &qrImage, const QSize &logoSize);
};
