#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

#include "ClientProcess.h"
#include "DemoAccount.h"
#include "DemoGames.h"
#include "DemoStartup.h"
#include "DeploymentSettings.h"
#include "FakeService.h"
#include "ModuleLoader.h"
#include "TestEnv.h"

namespace {

const char kZipPassword[] = "e2e-zip-password";

const std::vector<std::string> kStartUpPaths = {"mac/member/getServerTime", "mac/Config/GetConfig",
                                                "mac/game/GetGameFiles", "mac/version/update",
                                                "mac/channel/install"};

// The live service with the demo data and an offered update, a first
// candidate base that drops every connection test, the settings file that
// lists them (dead first), and a home folder for the client.
class StartupE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DeploymentSettings::shared().setValues({{"zip_password", kZipPassword}}); // the demo archives use it
        live = std::make_unique<FakeService>();
        live->route("mac/config/testconnect", FakeService::Reply::ok({{"api_domain", ""}, {"web_domain", ""}}));
        DemoAccount::install(*live);
        installDemoGames(*live);
        installDemoStartup(*live);
        live->route("mac/version/update",
                    FakeService::Reply::ok({{"version_list",
                                             nlohmann::json::array({{{"content", "<p>Velto 9.9 <b>released</b></p>"},
                                                                     {"version_code", "999999"},
                                                                     {"file_url", "https://www.example.com/velto.deb"},
                                                                     {"type", "0"}}})}}));
        ASSERT_TRUE(live->start());
        dead = std::make_unique<FakeService>(live->keys());
        dead->route("mac/config/testconnect", FakeService::Reply::of(FakeService::Mode::Drop));
        ASSERT_TRUE(dead->start());

        nlohmann::json settings = live->clientSettings({dead->baseUrl(), live->baseUrl(), live->baseUrl()});
        settings["zip_password"] = kZipPassword;
        const ClientFolder made = ClientFolder::make(QStringLiteral("e2e-"), settings);
        ASSERT_TRUE(made.ok);
        folder = made.folder;
        home = made.home;
        settingsPath = made.settingsPath;
    }

    void TearDown() override
    {
        dead->stop();
        live->stop();
    }

    bool storeHasInstallFlag(const ClientProcess &client) const
    {
        QFile file(client.configFolder() + QStringLiteral("/velto/Aes_Store_VELTO1.json"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray key = QCryptographicHash::hash("installKey", QCryptographicHash::Md5).toHex();
        return file.readAll().contains(key);
    }

    size_t count(const std::string &path) const { return live->requests(path).size(); }

    // The libraries the client's program needs, as ldd lists them.
    static QString linkedLibraries()
    {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(VELTO_APP_PATH)});
        EXPECT_TRUE(ldd.waitForFinished(30000));
        return QString::fromUtf8(ldd.readAllStandardOutput());
    }

    // Starts the client and waits until it has walked the whole start-up.
    void walkStartUp(ClientProcess &client)
    {
        client.start();
        ASSERT_TRUE(testenv::waitUntil(
            [&] {
                return count("mac/channel/install") == 1 &&
                       client.standardOutput().contains(QStringLiteral("update box shown"));
            },
            60000))
            << client.standardError().right(2000).toStdString();
    }

    std::unique_ptr<FakeService> live;
    std::unique_ptr<FakeService> dead;
    QString folder;
    QString home;
    QString settingsPath;
};

// The start-up steps the client announces, in the order it issued them.
QStringList announcedSteps(const QString &output)
{
    static const QRegularExpression step(QStringLiteral("\\[\"start-up request:\", \"([a-z ]+)\"\\]"));
    QStringList steps;
    auto it = step.globalMatch(output);
    while (it.hasNext())
        steps << it.next().captured(1);
    return steps;
}

} // namespace

TEST_F(StartupE2E, FirstStartWalksTheStartUpRoadAndASecondStartReportsNoInstall)
{
    ClientProcess first(home, settingsPath);
    first.start();
    ASSERT_TRUE(testenv::waitUntil(
        [&] {
            return count("mac/channel/install") == 1 && storeHasInstallFlag(first) &&
                   first.standardOutput().contains(QStringLiteral("update box shown"));
        },
        60000))
        << first.standardOutput().right(3000).toStdString() << first.standardError().right(2000).toStdString();

    // A second start while the first runs only brings the first forward.
    {
        ClientProcess again(home, settingsPath);
        again.start();
        ASSERT_TRUE(again.waitForExit(20000));
        EXPECT_EQ(again.exitCode(), 0);
        EXPECT_TRUE(first.isRunning());
    }

    ASSERT_TRUE(first.terminate());
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << first.standardError().right(3000).toStdString();
    EXPECT_EQ(first.exitCode(), 0);

    // Failover: the dead candidate was tried first, then the live one.
    ASSERT_EQ(dead->requests("mac/config/testconnect").size(), 1u);
    const auto liveTests = live->requests("mac/config/testconnect");
    ASSERT_EQ(liveTests.size(), 1u);
    EXPECT_LE(dead->requests("mac/config/testconnect")[0].time, liveTests[0].time);
    EXPECT_TRUE(first.standardError().contains(QStringLiteral("API 1 fail")));
    EXPECT_TRUE(first.standardError().contains(QStringLiteral("API 2 success")));

    // Each start-up request once, after the base answered, all accepted.
    for (const std::string &path : kStartUpPaths) {
        SCOPED_TRACE(path);
        const auto requests = live->requests(path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_LE(liveTests[0].time, requests[0].time);
        EXPECT_TRUE(requests[0].rejection.empty()) << requests[0].rejection;
    }
    EXPECT_EQ(live->requests("mac/member/getServerTime")[0].params.value(QStringLiteral("member_id")).toString(),
              QStringLiteral("0"));

    // Issued in the order of the road.
    const QString output = first.standardOutput();
    EXPECT_EQ(announcedSteps(output), (QStringList{QStringLiteral("user information"),
                                                   QStringLiteral("remote configuration"),
                                                   QStringLiteral("game files"), QStringLiteral("version check"),
                                                   QStringLiteral("install report")}));
    EXPECT_TRUE(output.contains(QStringLiteral("update box shown")));
    // The configuration's areas were measured (the latency is logged per address).
    const QString log = first.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("ip:127.0.0.1"))) << log.right(2000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ip:127.0.0.2")));

    // The second start: the same road without the install report.
    ClientProcess second(home, settingsPath);
    second.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return count("mac/version/update") == 2; }, 60000))
        << second.standardError().right(2000).toStdString();
    // The install decision is taken with the version check; give a late
    // request the chance to show up before the client goes.
    testenv::waitUntil([&] { return count("mac/channel/install") > 1; }, 500);
    ASSERT_TRUE(second.terminate());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(count("mac/channel/install"), 1u);
    EXPECT_EQ(count("mac/Config/GetConfig"), 2u);
    EXPECT_EQ(count("mac/game/GetGameFiles"), 2u);
    EXPECT_EQ(count("mac/member/getServerTime"), 2u);
    EXPECT_EQ(announcedSteps(second.standardOutput()).size(), 5);
}

// Chromium and the Qt Quick stack under it are loaded with the first web
// page, not at start: the program does not link them, and a client that has
// walked the whole start-up has none of them mapped.
TEST_F(StartupE2E, TheClientStartsWithoutTheWebEngine)
{
    const QStringList webLibraries{QStringLiteral("libQt6WebEngine"), QStringLiteral("libQt6Qml"),
                                   QStringLiteral("libQt6Quick"), QStringLiteral("libQt6WebChannel")};
    const QString linked = linkedLibraries();
    ASSERT_TRUE(linked.contains(QStringLiteral("libQt6Widgets"))) << linked.toStdString();
    for (const QString &library : webLibraries)
        EXPECT_FALSE(linked.contains(library)) << library.toStdString() << "\n" << linked.toStdString();

    ClientProcess client(home, settingsPath);
    ASSERT_NO_FATAL_FAILURE(walkStartUp(client));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(client.pid()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    EXPECT_TRUE(mapped.contains(QStringLiteral("libQt6Widgets")));
    for (const QString &library : webLibraries)
        EXPECT_FALSE(mapped.contains(library)) << library.toStdString();
    ASSERT_TRUE(client.terminate());
    EXPECT_EQ(client.exitCode(), 0);
}

// The libraries only later features use come in modules loaded on first
// use: the program NEEDs none of them. A client that has walked the whole
// start-up has mapped only the tunnel core (loaded by the connection
// controller's creation, on its background task, once the window is on
// screen), the zip codec (the game
// archives of the start-up requests, which run once the window is up) and the
// crypto module (the first reply's payload: never on the main thread before
// the window is shown); the keyring's library comes with the first keyring
// job, on the keyring's own worker thread.
TEST_F(StartupE2E, FeatureLibrariesAreLoadedWithTheirFeatureNotBeforeMain)
{
    enum class Loaded { NotAtStart, ByTheControllerTask, ByTheStartUpRequests, ByTheKeyringWorker, ByTheFirstReply };
    struct Row
    {
        const char *library;
        const char *module; // "": compiled into the program, no library
        Loaded loaded;
    };
    const Row rows[] = {
        {"libsodium", "velto_tunnelcore", Loaded::ByTheControllerTask},
        {"libssl", "velto_tunnelcore", Loaded::ByTheControllerTask},
        {"libcpp-httplib", "velto_tunnelcore", Loaded::ByTheControllerTask},
        {"libzip", "velto_zip", Loaded::ByTheStartUpRequests},
        {"libqt6keychain", "velto_keychain", Loaded::ByTheKeyringWorker},
        {"libcrypto", "velto_crypto", Loaded::ByTheFirstReply},
        {"libZXing", "velto_qrscan", Loaded::NotAtStart},
        {"libqrencode", "velto_qrcode", Loaded::NotAtStart},
        {"libspdlog", "", Loaded::NotAtStart},
        {"libfmt", "", Loaded::NotAtStart},
    };
    const QString linked = linkedLibraries();
    ASSERT_TRUE(linked.contains(QStringLiteral("libQt6Widgets"))) << linked.toStdString();

    ClientProcess client(home, settingsPath);
    ASSERT_NO_FATAL_FAILURE(walkStartUp(client));
    ASSERT_TRUE(testenv::waitUntil([&] {
        const QString log = client.logText();
        return log.contains(QStringLiteral("libvelto_tunnelcore.so")) && log.contains(QStringLiteral("libvelto_zip.so")) &&
               log.contains(QStringLiteral("libvelto_crypto.so"));
    })) << client.logText().right(2000).toStdString();
    const QString log = client.logText();
    const qsizetype startUpRequests = log.indexOf(QStringLiteral("[\"程序启动\"]"));
    ASSERT_GE(startUpRequests, 0);
    const qsizetype windowShown = log.indexOf(QStringLiteral("[\"main window shown\"]"));
    ASSERT_GE(windowShown, 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.library);
        EXPECT_FALSE(linked.contains(QLatin1String(row.library))) << linked.toStdString();
        EXPECT_EQ(testenv::isMapped(QLatin1String(row.library), client.pid()), row.loaded != Loaded::NotAtStart);
        if (!*row.module)
            continue;
        const QString module = QStringLiteral("lib%1.so\"").arg(QLatin1String(row.module));
        const qsizetype loadedAt = log.indexOf(module);
        EXPECT_EQ(loadedAt >= 0, row.loaded != Loaded::NotAtStart);
        if (row.loaded == Loaded::ByTheControllerTask || row.loaded == Loaded::ByTheKeyringWorker)
            EXPECT_TRUE(log.contains(module + QStringLiteral(", \"on a background thread"))) << log.toStdString();
        // The controller's task loads its libraries once the window is on
        // screen: a load on another thread holds the loader's lock, which the
        // main thread's next new thread waits for.
        if (row.loaded == Loaded::ByTheControllerTask) {
            const QRegularExpression loading(QStringLiteral("\"loading module\", \"[^\"]*/%1").arg(module));
            EXPECT_GT(log.indexOf(loading), windowShown) << log.toStdString();
        }
        if (row.loaded == Loaded::ByTheStartUpRequests)
            EXPECT_GT(loadedAt, startUpRequests) << log.toStdString();
        if (row.loaded == Loaded::ByTheFirstReply && !log.contains(module + QStringLiteral(", \"on a background thread")))
            EXPECT_GT(loadedAt, windowShown) << log.toStdString();
    }
    ASSERT_TRUE(client.terminate());
    EXPECT_EQ(client.exitCode(), 0);
}

// A client whose crypto module is missing (every other module beside it)
// reads no reply key: each reply's payload fails as it does without a key,
// the reason is in the log, and the client runs on and ends normally.
TEST_F(StartupE2E, WithoutTheCryptoModuleRepliesFailAsWithoutAKeyAndTheReasonIsLogged)
{
    const QString bin = folder + QStringLiteral("/installed/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString program = bin + QStringLiteral("/Velto");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELTO_APP_PATH), program));
    const QString builtModules =
        QFileInfo(ModuleLoader::candidates(QCoreApplication::applicationDirPath(), QStringLiteral("velto_zip")).last())
            .path();
    const QString modules =
        QFileInfo(ModuleLoader::candidates(bin, QStringLiteral("velto_zip")).first()).path();
    ASSERT_TRUE(QDir().mkpath(modules));
    for (const QFileInfo &module : QDir(builtModules).entryInfoList({QStringLiteral("*.so")}, QDir::Files)) {
        if (module.fileName() != QLatin1String("libvelto_crypto.so"))
            ASSERT_TRUE(QFile::link(module.absoluteFilePath(), modules + QLatin1Char('/') + module.fileName()));
    }
    qputenv("VELTO_E2E_CLIENT", program.toLocal8Bit());
    ClientProcess client(home, settingsPath);
    client.start();
    qunsetenv("VELTO_E2E_CLIENT");

    ASSERT_TRUE(testenv::waitUntil([&] {
        return client.logText().contains(QStringLiteral("reply payload could not be deciphered:"));
    }, 60000)) << client.logText().right(3000).toStdString();
    const QString log = client.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("key read error: the crypto module did not load: the velto_crypto module was not found")))
        << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("private decrypt error: no private key"))) << log.right(3000).toStdString();
    EXPECT_FALSE(testenv::isMapped(QStringLiteral("libvelto_crypto"), client.pid()));
    ASSERT_TRUE(client.isRunning());
    ASSERT_TRUE(client.terminate());
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
}

TEST_F(StartupE2E, AMissingSettingsFileIsNamedAndTheClientEnds)
{
    const QString missing = folder + QStringLiteral("/nowhere/deployment.json");
    ClientProcess client(home, missing);
    client.start();
    ASSERT_TRUE(client.waitForExit(30000));
    EXPECT_NE(client.exitCode(), 0);
    EXPECT_TRUE(client.standardError().contains(missing)) << client.standardError().toStdString();
    EXPECT_TRUE(live->requests().empty());
}
