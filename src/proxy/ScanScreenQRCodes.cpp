/*
 * Grabs the screens one by one, gathers the texts of their QR codes, keeps the proxy links and
 * posts them in a single notification. A screen that gives no image or a decoder that cannot be
 * loaded adds nothing to the list but does not stop the post.
 */
#include "ScanScreenQRCodes.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>

#include "ModuleLoader.h"
#include "ProxyLog.h"
#include "ProxyNotifications.h"
#include "QRDecoding.h"
#include "base/NotificationCenter.h"

QStringList decodeQRCodes(const QImage &image)
{
    QString error;
    QRDecoding *decoder = ModuleLoader::load<QRDecoding>(QStringLiteral("velto_qrscan"), &error);
    if (!decoder) {
        qCWarning(lcProxy) << "QR codes cannot be read:" << error;
        return {};
    }
    return decoder->decode(image);
}

QStringList proxyLinksOf(const QStringList &texts)
{
    QStringList links;
    for (const QString &text : texts) {
        if (!text.startsWith(QLatin1String("ss://")) && !text.startsWith(QLatin1String("ssr://")))
            continue;
        // A link has to be one unbroken run of at most 8192 characters, so a single space or line
        // break rules it out. The log line leaves the text out, since such a link can carry a
        // server password.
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
