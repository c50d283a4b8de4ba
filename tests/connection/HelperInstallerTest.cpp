/*
 * Checks when HelperInstaller::setup() runs its install script, what it passes to it and which
 * version it leaves in the store. The setup tests lay out small files in a scratch folder and
 * replace the script with a lambda that records its calls, so nothing is really installed. They
 * then compare the calls, the result of setup() and the stored number. The keychain backend is set
 * through a static call and outlasts a test, so these tests put in a memory one first and take it
 * out at the end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <limits>

#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "HelperInstaller.h"
#include "Keychain.h"
#include "MemoryKeychain.h"
#include "TestEnv.h"
#include "UserDefaults.h"

namespace {

// Parent folders are not created here, so callers make them first. A failed ASSERT_TRUE returns
// from this function only; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(HelperInstaller, InstallsOncePerBuildVersionOrWhenTheToolIsMissing)
{
    // A row with version 120 stored and a helper present expects no run even though the helper's
    // bytes differ, so an equal or newer stored number settles the matter without comparing
    // contents. With nothing stored, a helper identical to the built one also needs no run, but
    // 120 is still recorded. A failed script leaves the old 110, so the next launch can try again.
    const struct
    {
        const char *name;
        qint64 stored; // -1: nothing stored
        bool installed;
        // Counts only when installed is true, where it picks the bytes written to the installed
        // helper.
        bool sameAsBuilt;
        const char *buildVersion;
        bool scriptSucceeds;
        int expectedRuns;
        qint64 expectedStored;
    } cases[] = {
        {"first launch", -1, false, false, "120", true, 1, 120},
        {"older version", 110, true, false, "120", true, 1, 120},
        {"current and present", 120, true, false, "120", true, 0, 120},
        {"current but missing", 120, false, false, "120", true, 1, 120},
        {"newer stored, present", 130, true, false, "120", true, 0, 130},
        {"version without digits", -1, false, false, "beta", true, 1, 0},
        {"leading digits only", -1, false, false, "121b7", true, 1, 121},
        {"script fails", 110, true, false, "120", false, 1, 110},
        {"already this build's helper", -1, true, true, "120", true, 0, 120},
    };
    Keychain::setBackend(std::make_shared<MemoryKeychain>());
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per row keeps files and stored versions of one row from deciding the next.
        const QString dir = testenv::scratchDir() + QStringLiteral("/install-%1").arg(++n);
        QDir().mkpath(dir);
        CryptStore store(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(dir + QStringLiteral("/store.json")), true,
                         QStringLiteral("com.velto.test"));
        // With -1 the key is left unwritten, which is how a first launch looks to setup().
        if (c.stored >= 0)
            store.setInt(c.stored, HelperInstaller::versionStoreKey());
        HelperInstaller::Paths paths;
        paths.installedHelper = dir + QStringLiteral("/installed/ZKHelper");
        paths.builtHelper = dir + QStringLiteral("/ZKHelper");
        paths.script = dir + QStringLiteral("/install-helper.sh");
        writeFile(paths.builtHelper, "built helper");
        if (c.installed) {
            QDir().mkpath(dir + QStringLiteral("/installed"));
            writeFile(paths.installedHelper, c.sameAsBuilt ? "built helper" : "older helper");
        }
        HelperInstaller installer(paths, store);
        installer.setBuildVersion(QString::fromUtf8(c.buildVersion));
        installer.setUserName(QStringLiteral("alice"));
        QList<QStringList> runs;
        // The lambda copies nothing into place. In the "first launch" row setup() must still
        // return true and store 120, so success rests on the reported run, not on the helper file
        // appearing.
        installer.setScriptRunner([&](const QString &script, const QStringList &arguments) {
            runs << (QStringList{script} + arguments);
            HelperRun r;
            r.started = true;
            r.exitStatus = c.scriptSucceeds ? 0 : 1;
            return r;
        });
        // setup() is also true when there was nothing to do; only a run that fails makes it false.
        EXPECT_EQ(installer.setup(), c.scriptSucceeds || c.expectedRuns == 0);
        ASSERT_EQ(runs.size(), c.expectedRuns);
        if (!runs.isEmpty())
            EXPECT_EQ(runs.front(), (QStringList{paths.script, paths.builtHelper, QStringLiteral("alice")}));
        // The default of -1 tells a missing number from the 0 that "beta" stores.
        EXPECT_EQ(store.intValue(HelperInstaller::versionStoreKey(), -1), c.expectedStored);
    }
    Keychain::setBackend(nullptr);
}

TEST(HelperInstaller, LeadingVersion)
{
    EXPECT_EQ(HelperInstaller::leadingVersion(QStringLiteral("100")), 100);
    EXPECT_EQ(HelperInstaller::leadingVersion(QStringLiteral("")), 0);
    EXPECT_EQ(HelperInstaller::leadingVersion(QStringLiteral("12.3")), 12);
    EXPECT_EQ(HelperInstaller::leadingVersion(QStringLiteral("x12")), 0);
    // Too many digits for a qint64 give its maximum instead of wrapping round or falling back to
    // 0.
    EXPECT_EQ(HelperInstaller::leadingVersion(QStringLiteral("99999999999999999999999")), std::numeric_limits<qint64>::max());
}

TEST(HelperInstaller, TheTunnelRunnerIsInstalledBesideTheHelper)
{
    Keychain::setBackend(std::make_shared<MemoryKeychain>());
    const QString dir = testenv::caseDir() + QStringLiteral("/install-runner");
    QDir().mkpath(dir + QStringLiteral("/installed"));
    CryptStore store(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(dir + QStringLiteral("/store.json")), true,
                     QStringLiteral("com.velto.test"));
    HelperInstaller::Paths paths;
    paths.installedHelper = dir + QStringLiteral("/installed/ZKHelper");
    paths.builtHelper = dir + QStringLiteral("/ZKHelper");
    paths.installedRunner = dir + QStringLiteral("/installed/ZKProvider");
    paths.builtRunner = dir + QStringLiteral("/ZKProvider");
    paths.script = dir + QStringLiteral("/install-helper.sh");
    writeFile(paths.builtHelper, "built helper");
    writeFile(paths.builtRunner, "built runner");
    // This build's helper is in place, its runner is not: the install runs,
    // and hands the script the runner as its third operand.
    writeFile(paths.installedHelper, "built helper");
    // The stored number equals the build version, so the missing runner is the only thing left
    // that can cause a run.
    store.setInt(120, HelperInstaller::versionStoreKey());
    HelperInstaller installer(paths, store);
    installer.setBuildVersion(QStringLiteral("120"));
    installer.setUserName(QStringLiteral("alice"));
    QList<QStringList> runs;
    installer.setScriptRunner([&](const QString &script, const QStringList &arguments) {
        runs << (QStringList{script} + arguments);
        // Acts as the real copy would, so that the second setup() finds the runner in place and
        // does not run again.
        writeFile(paths.installedRunner, "built runner");
        HelperRun r;
        r.started = true;
        r.exitStatus = 0;
        return r;
    });
    EXPECT_TRUE(installer.setup());
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.front(), (QStringList{paths.script, paths.builtHelper, QStringLiteral("alice"), paths.builtRunner}));
    // Both in place and this build's: nothing more to install.
    EXPECT_TRUE(installer.setup());
    EXPECT_EQ(runs.size(), 1);
    // An older runner beside this build's helper is replaced.
    store.setInt(-1, HelperInstaller::versionStoreKey());
    writeFile(paths.installedRunner, "older runner");
    EXPECT_TRUE(installer.setup());
    EXPECT_EQ(runs.size(), 2);
    Keychain::setBackend(nullptr);
}
