#include "ScanScreenQRCodes.h"

#include <QGuiApplication>
#include <QPixmap>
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

QList<QUrl> proxyLinksOf(const QStringList &texts)
{
    QList<QUrl> urls;
    for (const QString &text : texts) {
        if (!text.startsWith(QLatin1String("ss://")) && !text.startsWith(QLatin1String("ssr://")))
            continue;
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid())
            urls << url;
        else
            qCWarning(lcProxy) << "a QR code held a proxy link that is no URL; skipped";
    }
    return urls;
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
    for (const QUrl &url : proxyLinksOf(texts))
        urls << url;
    NotificationCenter::defaultCenter().post(NOTIFY_FOUND_SS_URL, QVariant(),
                                             {{QStringLiteral("urls"), urls}, {QStringLiteral("source"), QStringLiteral("qrcode")}});
}
