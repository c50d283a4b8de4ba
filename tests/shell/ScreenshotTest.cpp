#include "ShellFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include "AppDelegate.h"
#include "LineManager.h"

namespace {

// Writes a picture of the main window, signed in with a line chosen, for a
// reviewer to look at (scripts/screenshot.sh runs it under Xvfb). Only when
// VELTO_SCREENSHOT names the picture file; with VELTO_SETTINGS it talks to the
// development service those settings point at, else to the fixture's fake.
class ScreenshotGui : public ShellFixture
{
};

} // namespace

TEST_F(ScreenshotGui, MainWindowSignedInWithALineChosen)
{
    const QString target = qEnvironmentVariable("VELTO_SCREENSHOT");
    if (target.isEmpty())
        GTEST_SKIP() << "VELTO_SCREENSHOT names no picture file";
    const QString settings = qEnvironmentVariable("VELTO_SETTINGS");
    if (!settings.isEmpty()) {
        QString error;
        ASSERT_TRUE(DeploymentSettings::shared().load(settings, &error)) << error.toStdString();
    }
    time.reset(); // real time: HUDs come and go as in the running client
    page.reset();
    PresentationHost::reset();

    AppDelegate delegate;
    delegate.setExitFunction([](int) {});
    delegate.initApp();
    signIn();

    GameZoneModel chosen = zone(); // a zone of the demo catalogue
    LineManager::shared().chooseGameZone(chosen);
    bool fetched = false;
    LineManager::shared().fetchLines([&] { fetched = true; }, [&](const QString &message) {
        ADD_FAILURE() << message.toStdString();
        fetched = true;
    });
    ASSERT_TRUE(testenv::waitUntil([&] { return fetched && !mainVC()->wayModel().ip.isEmpty(); }, 20000));
    // Let the start-up's progress and notices go away.
    testenv::waitUntil([] { return false; }, 2500);

    QDir().mkpath(QFileInfo(target).absolutePath());
    const QImage picture = delegate.window()->grab().toImage();
    ASSERT_EQ(picture.size(), QSize(540, 410) * delegate.window()->devicePixelRatio());
    ASSERT_TRUE(picture.save(target, "PNG"));
    std::printf("main window picture: %s\n", qPrintable(QFileInfo(target).absoluteFilePath()));

    // Optionally the settings page over it.
    const QString settingsTarget = qEnvironmentVariable("VELTO_SCREENSHOT_SETTINGS");
    if (!settingsTarget.isEmpty()) {
        delegate.showSettings();
        testenv::waitUntil([] { return false; }, 300);
        ASSERT_TRUE(delegate.window()->grab().toImage().save(settingsTarget, "PNG"));
    }
    for (BaseVC *presented : BaseVC::presentedPages())
        presented->dismiss(false);
}
