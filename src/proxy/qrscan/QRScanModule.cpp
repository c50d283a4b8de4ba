// The QR-scan module: ZXing behind QRDecoding.

#include <QObject>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "QRDecoding.h"

class QRScanModule : public QObject, public QRDecoding
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VeltoQRDecoding_iid)
    Q_INTERFACES(QRDecoding)

public:
    QStringList decode(const QImage &image) override
    {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                              int(grey.bytesPerLine()));
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        hints.setTryHarder(true);
        QStringList texts;
        for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints))
            if (result.isValid())
                texts << QString::fromStdString(result.text());
        return texts;
    }
};

#include "QRScanModule.moc"
