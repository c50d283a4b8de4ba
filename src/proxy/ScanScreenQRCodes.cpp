#include "ScanScreenQRCodes.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "ProxyLog.h"
#include "ProxyNotifications.h"
#include "base/NotificationCenter.h"

QStringList decodeQRCodes(const QImage &image)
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

QStringList proxyLinksOf(const QStringList &texts)
{
    QStringList links;
    for (const QString &text : texts) {
        if (!text.startsWith(QLatin1String("ss://")) && !text.startsWith(QLatin1String("ssr://")))
            continue;
        if (text.size() > 8192 || text.contains(QRegularExpression(QStringLiteral("\\s")))) {
            qCWarning(lcProxy) << "a QR code held a proxy link that is no URL; skipped";
            continue;
        }
        links << text;
    }
    return links;
}

void ScanScreenQRCodes()
{
    QStringList texts;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        const QImage shot = screen->grabWindow(0).toImage();
        if (shot.isNull()) {
            qCWarning(lcProxy) << "Could not grab a screen";
            continue;
        }
        texts += decodeQRCodes(shot);
    }
    QVariantList urls;
    for (const QString &link : proxyLinksOf(texts))
        urls << link;
    NotificationCenter::defaultCenter().post(NOTIFY_FOUND_SS_URL, QVariant(),
                                             {{QStringLiteral("urls"), urls}, {QStringLiteral("source"), QStringLiteral("qrcode")}});
}
