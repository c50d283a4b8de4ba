// The demo network of scripts/run.sh, tested the way a newcomer uses it: the
// lab script builds the namespaces and the OpenVPN server, the development
// service runs inside it, and a headless client in the client namespace takes
// a demo line from the service and connects through the real helper code.
//
// DemoLabRoot.SelfTest (root) runs "scripts/demo-lab.sh self-test", which
// builds a lab, starts this program inside its client namespace with the case
// DemoLabClientRoot.ConnectsThroughTheLab, takes the lab down and checks that
// the host's routes and resolv.conf are as before and nothing of the lab is
// left.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DeploymentSettings.h"
#include "HBManager.h"
#include "HelpManager.h"
#include "HelperProcess.h"
#include "Keychain.h"
#include "LineChoiceHost.h"
#include "LineManager.h"
#include "MemoryKeychain.h"
#include "RouteFileDownloader.h"
#include "TestEnv.h"
#include "UserDefaults.h"

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

HelperRun runTool(const QStringList &argv)
{
    return HelperProcess::runTask(argv.front(), argv.mid(1));
}

QString routeTo(const QString &address)
{
    return runTool({QStringLiteral("/usr/sbin/ip"), QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("get"),
                    address})
        .output.join(QLatin1Char('\n'));
}

QString mainRoutes()
{
    return runTool({QStringLiteral("/usr/sbin/ip"), QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
                    QStringLiteral("table"), QStringLiteral("main")})
        .output.join(QLatin1Char('\n'));
}

bool pingOnce(const QString &address)
{
    return runTool({QStringLiteral("/usr/bin/ping"), QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                    QStringLiteral("-W"), QStringLiteral("2"), address})
        .ok();
}

qint64 tunSentPackets()
{
    return fileBytes(QStringLiteral("/sys/class/net/tun0/statistics/tx_packets")).trimmed().toLongLong();
}

std::string str(const QString &s)
{
    return s.toStdString();
}

} // namespace

// The client side: runs inside the lab's client namespace only.
TEST(DemoLabClientRoot, ConnectsThroughTheLab)
{
    const QString settingsPath = qEnvironmentVariable("VELTO_DEMO_SETTINGS");
    if (settingsPath.isEmpty())
        GTEST_SKIP() << "the client side of the demo network's self-test (started by scripts/demo-lab.sh)";
    ASSERT_TRUE(testenv::isRoot());
    const QString entrance = qEnvironmentVariable("VELTO_DEMO_ENTRANCE");
    const QString game = qEnvironmentVariable("VELTO_DEMO_GAME_ADDRESS");
    const QString gateway = qEnvironmentVariable("VELTO_DEMO_GATEWAY");
    const QString runtimeDir = qEnvironmentVariable("VELTO_E2E_RUNTIME_DIR");

    // The settings exactly as the development service wrote them for the client.
    const nlohmann::json settings = nlohmann::json::parse(fileBytes(settingsPath).toStdString(), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << str(settingsPath);
    ASSERT_TRUE(settings.contains(SettingKey::OpenVpnCa) && settings.contains(SettingKey::OpenVpnTlsAuth));
    DeploymentSettings::shared().setValues(settings);
    Keychain::setBackend(std::make_shared<MemoryKeychain>());
    CryptStore store(std::make_shared<DefaultCrypt>(),
                     UserDefaults::atPath(testenv::scratchDir() + QStringLiteral("/store.json")), true,
                     QStringLiteral("com.velto.demo"));

    // Before: the game server lies beyond the lab's router, which has no way there.
    const QString routesBefore = mainRoutes();
    const QByteArray resolvBefore = fileBytes(QStringLiteral("/etc/resolv.conf"));
    EXPECT_FALSE(pingOnce(game));
    EXPECT_TRUE(resolvBefore.contains("nameserver 192.0.2.53")) << resolvBefore.toStdString();

    // The first line of a zone, as the line list gives it.
    GameZoneModel zone;
    zone.game_id = 1;
    zone.game_zone_id = 101;
    zone.server_id = 11;
    LineChoiceHost::shared().updateGameZone(zone);
    LineManager lines(&store);
    QStringList lineFailures;
    bool listed = false;
    lines.fetchLines([&] { listed = true; }, [&](const QString &m) { lineFailures << m; });
    ASSERT_TRUE(testenv::waitUntil([&] { return listed || !lineFailures.isEmpty(); }, 20000));
    ASSERT_TRUE(listed) << str(lineFailures.join(QLatin1Char(',')));
    ASSERT_FALSE(lines.model().lineList.empty());
    const WayModel way = lines.model().lineList.front();
    EXPECT_EQ(way.ip, entrance);
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return QFileInfo::exists(RouteFileDownloader::routeFilePath(way.route_md5)); }, 20000))
        << "the line's route file did not arrive";

    // Connect with the helper's own code (the copy that accepts this program as its caller).
    HelpManager::Dependencies deps;
    deps.helper = std::make_shared<HelperProcess>(QStringLiteral(VELTO_E2E_HELPER));
    deps.store = &store;
    deps.timings.routeStepMs = 1500;
    deps.timings.onStepMs = 2000;
    deps.authPath = runtimeDir + QStringLiteral("/a.dat");
    HelpManager manager(deps);
    HBManager heartbeat;
    heartbeat.setStatusSource([&] { return manager.vpnStatus(); });
    heartbeat.setFirstDelayMs(500);
    heartbeat.setPingTimeSource([] { return 30.0; });
    int answeredPings = 0;
    QStringList failures;
    QObject context;
    QObject::connect(&heartbeat, &HBManager::pingAnswered, &context, [&](bool ok) { answeredPings += ok ? 1 : 0; });
    QObject::connect(&manager, &HelpManager::connectFailed, &context, [&](const QString &m) { failures << m; });

    manager.setWayModel(way);
    manager.start();
    heartbeat.start(way, zone);
    testenv::waitUntil([&] { return manager.vpnStatus() == VPNStatus::on || !failures.isEmpty(); }, 30000);
    ASSERT_EQ(manager.vpnStatus(), VPNStatus::on) << str(failures.join(QLatin1Char(',')));

    // Up: the game network goes through the tunnel, the rest (and the
    // entrance itself) stays on the lab's gateway, DNS is the tunnel's.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/sys/class/net/tun0")));
    EXPECT_TRUE(routeTo(game).contains(QStringLiteral("dev tun0"))) << str(routeTo(game));
    EXPECT_TRUE(routeTo(entrance).contains(QStringLiteral("via ") + gateway)) << str(routeTo(entrance));
    EXPECT_TRUE(mainRoutes().contains(QStringLiteral("default via ") + gateway)) << str(mainRoutes());
    const QByteArray resolvUp = fileBytes(QStringLiteral("/etc/resolv.conf"));
    EXPECT_TRUE(resolvUp.contains("nameserver 8.8.8.8") && resolvUp.contains("nameserver 8.8.4.4"))
        << resolvUp.toStdString();
    const qint64 sentBefore = tunSentPackets();
    EXPECT_TRUE(pingOnce(game)) << "the game server does not answer through the tunnel";
    EXPECT_GE(tunSentPackets() - sentBefore, 1);
    // The development service answers the heartbeat.
    EXPECT_TRUE(testenv::waitUntil([&] { return answeredPings >= 1; }, 15000));

    // Down: everything as before.
    manager.stop();
    ASSERT_TRUE(testenv::waitUntil([&] { return manager.vpnStatus() == VPNStatus::off; }, 30000));
    heartbeat.stop();
    EXPECT_TRUE(failures.isEmpty()) << str(failures.join(QLatin1Char(',')));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/sys/class/net/tun0")));
    EXPECT_EQ(str(mainRoutes()), str(routesBefore));
    EXPECT_EQ(fileBytes(QStringLiteral("/etc/resolv.conf")), resolvBefore);
    EXPECT_FALSE(pingOnce(game));
    Keychain::setBackend(nullptr);
}

// The whole self-test as a newcomer's "scripts/run.sh --self-test" runs it.
TEST(DemoLabRoot, SelfTestConnectsAndLeavesNothingBehind)
{
    if (!testenv::isRoot())
        GTEST_SKIP() << "needs root";
    for (const char *tool : {"/usr/sbin/openvpn", "/usr/bin/openssl", "/usr/bin/ping", "/usr/sbin/ip"})
        if (!QFileInfo::exists(QLatin1String(tool)))
            GTEST_SKIP() << tool << " is not installed";
    const QString service = QStringLiteral(VELTO_BINARY_DIR "/tools/dev-service/velto-dev-service");
    if (!QFileInfo::exists(service))
        GTEST_SKIP() << "velto-dev-service is not built";
    QProcess lab;
    lab.setProcessChannelMode(QProcess::MergedChannels);
    lab.start(QStringLiteral("/bin/bash"),
              {QStringLiteral(VELTO_SOURCE_DIR "/scripts/demo-lab.sh"), QStringLiteral("self-test"),
               QStringLiteral(VELTO_BINARY_DIR)});
    const bool finished = lab.waitForFinished(240000);
    if (!finished)
        lab.kill();
    lab.waitForFinished(10000);
    const QString output = QString::fromUtf8(lab.readAll());
    EXPECT_TRUE(finished && lab.exitStatus() == QProcess::NormalExit && lab.exitCode() == 0) << str(output);
    EXPECT_TRUE(output.contains(QStringLiteral("self-test: PASSED"))) << str(output);
}
