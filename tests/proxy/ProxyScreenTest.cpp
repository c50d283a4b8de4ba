// The QR window's code found again by the screen scan on a real X display
// (Xvfb), as the menu's scan action finds it.

#include "ProxyTestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {

// Starts a virtual X server on a display number not in use, runs the QR probe program there with a
// share link as its argument, and expects that link back on its standard output with exit code 0.
// The server's socket must exist before the probe starts, since the probe's xcb platform connects
// to it, and the server is ended only after the probe has finished.
TEST(ProxyScreenE2E, TheScanFindsTheCodeOfTheQrWindow)
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    int display = 0;
    for (int i = 0; i < 50; ++i) {
        display = 140 + int(QRandomGenerator::global()->bounded(300));
        // A display counts as taken when its socket or its lock file exists. Numbers run from 140
        // to 439, as bounded(300) gives 0 to 299.
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            break;
    }
    QProcess server;
    server.start(xvfb, {QStringLiteral(":%1").arg(display), "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(testenv::waitUntil([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)); }));

    ServerProfile p;
    p.serverHost = "scan.example";
    p.password = "pw";
    p.ssrObfs = "tls1.2_ticket_auth";
    p.remark = "扫描";
    const QString link = p.shareText();
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QStringLiteral(":%1").arg(display));
    env.insert("QT_QPA_PLATFORM", "xcb");
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(VELTO_PROXY_QR_PROBE), {link});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(out.trimmed(), link);
    server.terminate();
    server.waitForFinished(3000);
}

} // namespace
