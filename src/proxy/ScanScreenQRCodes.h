#pragma once

#include <QImage>
#include <QList>
#include <QStringList>
#include <QUrl>

// Looks at every screen for QR codes that hold "ss://" or "ssr://" links and
// posts NOTIFY_FOUND_SS_URL with them ({"urls": [link texts], "source": "qrcode"}),
// also when none was found. Screens are grabbed with Qt and decoded with
// ZXing (the QR-scan module, loaded with the first scan). Main thread.
void ScanScreenQRCodes();
// The texts of every QR code in an image, in the decoder's order; none when
// the QR-scan module cannot be loaded (logged).
QStringList decodeQRCodes(const QImage &image);
// The proxy links among texts (case-sensitive scheme test). Links are kept
// as text: an ssr:// body is one long label that QUrl refuses as a host.
QStringList proxyLinksOf(const QStringList &texts);
