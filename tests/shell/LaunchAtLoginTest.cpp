#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUuid>

#include "LaunchAtLoginController.h"
#include "TestEnv.h"

namespace {

class LaunchAtLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testenv::scratchDir() + QStringLiteral("/autostart-") +
               QUuid::createUuid().toString(QUuid::Id128).left(8);
        // Only the path is set here; the folder itself is not created, so a test that needs it
        // beforehand must make it.
        folder = root + QStringLiteral("/autostart");
        QDir().mkpath(root + QStringLiteral("/bin"));
        app = root + QStringLiteral("/bin/Velto");
        QFile program(app);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    }

    int entryCount() const { return int(QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files).size()); }

    static void write(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QString root;
    QString folder;
    QString app;
};

} // namespace

TEST_F(LaunchAtLoginTest, ProgramPathsSurviveTheExecLine)
{
    const char *paths[] = {
        "/usr/bin/velto",
        "/opt/My Apps/Velto",
        "/opt/quote\"d/Velto",
        "/opt/back\\slash/Velto",
        "/opt/100%/Velto",
        "/opt/$HOME/`id`/Velto",
        "/opt/semi;colon/Velto",
    };
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        // Each path goes through the entry text and back. Spaces, quotes, backslashes, percent
        // signs, dollar signs and semicolons need care in an Exec line, and a mistake in either
        // direction shows as a different path.
        const QByteArray text = LaunchAtLoginController::entryText(QString::fromUtf8(path));
        ASSERT_FALSE(text.isEmpty());
        QString exec;
        for (const QByteArray &line : text.split('\n'))
            if (line.startsWith("Exec="))
                exec = QString::fromUtf8(line.mid(5));
        EXPECT_EQ(LaunchAtLoginController::programOfExec(exec), QString::fromUtf8(path));
    }
    // A line break cannot be written into an entry.
    EXPECT_TRUE(LaunchAtLoginController::entryText(QStringLiteral("/opt/a\nb")).isEmpty());
}

TEST_F(LaunchAtLoginTest, EnablingAddsOneEntryAndDisablingRemovesIt)
{
    LaunchAtLoginController controller(app, folder);
    // The autostart folder does not exist yet, which must read as off.
    EXPECT_FALSE(controller.launchAtLogin());

    controller.setLaunchAtLogin(true);
    EXPECT_TRUE(controller.launchAtLogin());
    controller.setLaunchAtLogin(true); // already on: unchanged
    EXPECT_EQ(entryCount(), 1);

    controller.setLaunchAtLogin(false);
    EXPECT_FALSE(controller.launchAtLogin());
    EXPECT_EQ(entryCount(), 0);
    controller.setLaunchAtLogin(false); // already off: nothing
    EXPECT_EQ(entryCount(), 0);
}

TEST_F(LaunchAtLoginTest, OnlyAVisibleEntryForThisProgramCounts)
{
    QDir().mkpath(folder);
    struct Case
    {
        const char *what;
        QByteArray text;
        bool counts;
    };
    // The extra argument shows that only the program part of the line is compared.
    const QByteArray exec = "Exec=" + app.toUtf8() + " --flag\n";
    const Case cases[] = {
        {"this program", "[Desktop Entry]\nType=Application\n" + exec, true},
        {"hidden", "[Desktop Entry]\nHidden=true\n" + exec, false},
        {"switched off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n" + exec, false},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/other\n", false},
        {"moved program", "[Desktop Entry]\nExec=/old/place/Velto\n", false},
        {"other group", "[Other]\n" + exec, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, so a single entry exists at a time, and a new
        // controller reads it. Its name also shows that the program is found by content, not by
        // file name.
        write(folder + QStringLiteral("/other.desktop"), c.text);
        LaunchAtLoginController controller(app, folder);
        EXPECT_EQ(controller.launchAtLogin(), c.counts);
    }
}

TEST_F(LaunchAtLoginTest, EnablingAfterTheProgramMovedAddsAnEntryForTheNewPlace)
{
    QDir().mkpath(folder);
    write(folder + QStringLiteral("/velto.desktop"), "[Desktop Entry]\nExec=/old/place/Velto\n");
    LaunchAtLoginController controller(app, folder);
    EXPECT_FALSE(controller.launchAtLogin());
    controller.setLaunchAtLogin(true);
    EXPECT_TRUE(controller.launchAtLogin());
    // Still one entry: the one for the old place has been replaced, not joined by a second.
    EXPECT_EQ(entryCount(), 1);
}

TEST_F(LaunchAtLoginTest, ChangesMadeElsewhereAreAnnounced)
{
    QDir().mkpath(folder);
    LaunchAtLoginController controller(app, folder);
    QSignalSpy changed(&controller, &LaunchAtLoginController::launchAtLoginChanged);
    // Written only after the controller and the spy exist, so the signal has to come from noticing
    // this change in the folder.
    write(folder + QStringLiteral("/velto.desktop"), LaunchAtLoginController::entryText(app));
    EXPECT_TRUE(testenv::waitUntil([&] { return changed.count() > 0; }));
    EXPECT_TRUE(controller.launchAtLogin());
}
