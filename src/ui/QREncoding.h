#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtPlugin>

// The QR encoder as the QR-code module (velto_qrcode, libqrencode) offers it;
// loaded with the first QR code made (QRCode).
class QREncoding
{
public:
    virtual ~QREncoding() = default;
    // The module matrix of text's UTF-8 bytes (true: dark), as QRCode::modules.
    virtual QList<QByteArray> modules(const QString &text) = 0;
};

#define VeltoQREncoding_iid "org.velto.QREncoding/1"
Q_DECLARE_INTERFACE(QREncoding, VeltoQREncoding_iid)
