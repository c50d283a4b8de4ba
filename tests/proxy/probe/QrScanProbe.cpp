// Shows a link's QR window on the screen, scans the screens as the menu's
// scan action does and prints every link found, one a line.
//   proxy_qr_probe LINK

#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "ProxyNotifications.h"
#include "ScanScreenQRCodes.h"
#include "TRQQRCodeWindowController.h"
#include "base/NotificationCenter.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    TRQQRCodeWindowController window;
    window.setQrCode(QString::fromUtf8(argv[1]));
    window.setTitleText(QStringLiteral("probe"));
    window.move(40, 40);
    window.show();
    NotificationCenter::defaultCenter().addObserver(NOTIFY_FOUND_SS_URL, &app, [](const Notification &n) {
        for (const QVariant &url : n.userInfo.value(QStringLiteral("urls")).toList())
            std::printf("%s\n", qPrintable(url.toString()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(1500, &app, [] { ScanScreenQRCodes(); });
    QTimer::singleShot(15000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
