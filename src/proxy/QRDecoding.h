#pragma once

#include <QImage>
#include <QStringList>
#include <QtPlugin>

// The QR reader as the QR-scan module (velto_qrscan, ZXing) offers it; loaded
// with the first screen scan (decodeQRCodes).
class QRDecoding
{
public:
    virtual ~QRDecoding() = default;
    // The texts of every QR code in an image, in the decoder's order.
    virtual QStringList decode(const QImage &image) = 0;
};

#define VeltoQRDecoding_iid "org.velto.QRDecoding/1"
Q_DECLARE_INTERFACE(QRDecoding, VeltoQRDecoding_iid)
