/*
 * Checks HelpManager by the exact helper command lines it runs and by the statuses and failure
 * messages it reports, with FakeHelperTool answering in place of the real helper. A connection
 * goes from setWayModel and start through ovConfig and ovStart to the runner's output, whose
 * parsed values drive the routes and DNS; stop or a failure then undoes what was done. Two
 * deadlines on the manual clock bound a start: the route step at 8 s and the on step at 10 s.
 * Helper runs happen on a background thread, so tests call settle, or wait at a closed gate,
 * before they read results. Whole command lists are compared, so an extra, missing or reordered
 * run fails the test.
 */
#include <gtest/gtest.h>

#include "ControllerFixture.h"
#include "OvpnConfigBuilder.h"
#include "LogManager.h"
#include "BtBridge.h"
#include "ModuleLoader.h"
#include "Store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent>

using namespace conntest;

namespace {

// A route file name in the form the controller accepts; a name containing a path is refused as bad
// line data.
const QString kRouteFile = md5Name('a');

QStringList lines(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *i : items)
        out << QString::fromUtf8(i);
    return out;
}

} // namespace

// --- the helper's command sequences -------------------------------------

TEST_F(ControllerFixture, WhiteListLineRunsTheHelperInThisOrder)
{
    // Two networks are listed but only the first is marked as routed, so exactly one delete is
    // expected before ovConfig.
    writeRouteFile(kRouteFile, "10.20.0.0 mask 255.255.0.0\n172.16.0.0 mask 255.240.0.0\n");
    routed = {QStringLiteral("10.20.0.0")}; // only networks that have a route get a delete
    bringUp(line(kRouteFile));

    EXPECT_EQ(manager->vpnStatus(), VPNStatus::on);
    EXPECT_EQ(statuses, (QList<VPNStatus>{VPNStatus::connecting, VPNStatus::on}));
    EXPECT_EQ(broadcasts, 2);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(helper->commandLines(), lines({"runCommand delete -net 10.20.0.0", "ovConfig", "ovStart", "setDNS"}));

    manager->stop();
    // Read before settle on purpose: stop changes the status at once, while the helper runs that
    // undo the connection are still to come.
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::disconnecting);
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    // mid(4) skips the four runs of the bring-up. The name tun0 is not configured anywhere in the
    // test; it comes from the runner's output.
    EXPECT_EQ(helper->commandLines().mid(4), lines({"ovStop tun0 down", "deleteDNS"}));
    EXPECT_EQ(statuses.mid(2), (QList<VPNStatus>{VPNStatus::disconnecting, VPNStatus::off}));
    EXPECT_EQ(broadcasts, 4);
    // The fake's ovStop only ends the runner's output, so stopped() shows that the controller also
    // let go of the runner itself. The empty failure list below shows that an end caused by stop
    // is not reported as a lost tunnel.
    EXPECT_TRUE(helper->runner()->stopped());
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ControllerFixture, BlackListLineMovesTheDefaultRouteAndPutsItBack)
{
    writeRouteFile(kRouteFile, "[black]\n198.51.100.128 mask 255.255.255.128\n");
    routed = {QStringLiteral("198.51.100.128")};
    bringUp(line(kRouteFile));

    EXPECT_EQ(manager->vpnStatus(), VPNStatus::on);
    // The flag argument was not passed to line(), so this value comes from the [black] marker in
    // the route file.
    EXPECT_EQ(manager->wayModel().is_black, QStringLiteral("1"));
    EXPECT_EQ(helper->commandLines(),
              lines({"runCommand delete -net 198.51.100.128", "ovConfig", "ovStart", "runCommand delete -net 0.0.0.0",
                     "runCommand add -net 0.0.0.0 10.8.0.2 0.0.0.0", "setDNS"}));

    manager->stop();
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    EXPECT_EQ(helper->commandLines().mid(6), lines({"ovStop tun0 down", "runCommand delete 0.0.0.0",
                                                    "runCommand add default 192.0.2.1", "deleteDNS"}));
    EXPECT_EQ(manager->ovModel().gateway, QStringLiteral("192.0.2.1"));
    EXPECT_EQ(manager->ovModel().ovTunAddress, QStringLiteral("10.8.0.2"));
}

TEST_F(ControllerFixture, BlackListFlagFromTheServiceActsLikeTheMarker)
{
    // There is no route file here, so no network deletes come first and the flag alone causes the
    // default route change.
    bringUp(line(QString(), QStringLiteral("1")));
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::on);
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStart", "runCommand delete -net 0.0.0.0",
                                             "runCommand add -net 0.0.0.0 10.8.0.2 0.0.0.0", "setDNS"}));
}

TEST_F(ControllerFixture, ConfigurationAndCredentialsGoOnStandardInputOnly)
{
    writeRouteFile(kRouteFile, "10.20.0.0 mask 255.255.0.0\n");
    bringUp(line(kRouteFile));
    const auto calls = helper->calls();
    // Guards the index below. With no network marked as routed there is no delete run, so ovConfig
    // is the first call.
    ASSERT_GE(calls.size(), 2u);
    const auto &config = calls[0];
    EXPECT_EQ(config.arguments, QStringList{QStringLiteral("ovConfig")});
    ASSERT_TRUE(config.input.has_value());
    // Standard input carries two frames in a fixed order: the configuration, then the credentials.
    const auto frames = parseFrames(*config.input);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 2);
    // The host route to the entrance goes through the existing gateway and stands first. Without
    // it, packets to the VPN server could themselves be routed into the tunnel.
    EXPECT_TRUE(frames->at(0).startsWith("route 198.51.100.10 255.255.255.255 net_gateway\n"
                                         "route 10.20.0.0 255.255.0.0 vpn_gateway\nclient\n"));
    EXPECT_TRUE(frames->at(0).contains("auth-user-pass /run/velto/a.dat\n"));
    EXPECT_EQ(frames->at(1), QByteArray("line-user\nline-pass\n"));
    // Arguments of a running process can be read by other users of the machine, so neither the
    // password nor key material, recognised by its BEGIN line, may appear in any of them.
    for (const auto &c : calls)
        for (const QString &a : c.arguments)
            EXPECT_FALSE(a.contains(QStringLiteral("line-pass")) || a.contains(QStringLiteral("BEGIN")));
}

TEST_F(ControllerFixture, TheLineIsCopiedAtTheStart)
{
    makeManager();
    WayModel way = line();
    manager->setWayModel(way);
    way.ip = QStringLiteral("203.0.113.99");
    EXPECT_EQ(manager->wayModel().ip, QStringLiteral("198.51.100.10"));
    ASSERT_TRUE(manager->start());
    manager->setWayModel(line(QString(), QStringLiteral("1"))); // a later choice does not reach this start
    settle();
    const auto frames = parseFrames(*helper->calls().at(0).input);
    EXPECT_FALSE(frames->at(0).contains("route 0.0.0.0 0.0.0.0 vpn_gateway"));
}

// --- bad data: no helper run --------------------------------------------

TEST_F(ControllerFixture, BadLineDataRunsNoHelperAndEndsOff)
{
    // One row per kind of bad data. change edits a valid line, an empty routeFile means that no
    // file is written, and message is the only failure expected.
    struct Case
    {
        const char *name;
        std::function<void(WayModel &)> change;
        QByteArray routeFile;
        QString message;
    };
    // Two messages are kept apart: one for data that is malformed, one for a well-formed address
    // that cannot be used as an entrance.
    const QString bad = HelpManager::badLineMessage();
    const QString unusable = HelpManager::unusableAddressMessage();
    // Each row spoils one thing in an otherwise valid line, so a failure can only come from that
    // value. Line breaks matter because the data goes into line-based text: the user name "a\nb"
    // would turn the two credential lines into three and make "b" the password, and a break in the
    // address or port would add a configuration line.
    const std::vector<Case> cases = {
        {"entrance with a directive", [](WayModel &w) { w.ip = QStringLiteral("198.51.100.10\nup /bin/sh"); }, {}, bad},
        {"entrance empty", [](WayModel &w) { w.ip.clear(); }, {}, bad},
        {"entrance a host name", [](WayModel &w) { w.ip = QStringLiteral("vpn.example.com"); }, {}, bad},
        {"entrance with a space", [](WayModel &w) { w.ip = QStringLiteral("198.51.100.10 1194"); }, {}, bad},
        {"entrance leading zero", [](WayModel &w) { w.ip = QStringLiteral("198.051.100.10"); }, {}, bad},
        // Addresses the helper would refuse a route to: the address is unusable.
        {"entrance 0.0.0.0", [](WayModel &w) { w.ip = QStringLiteral("0.0.0.0"); }, {}, unusable},
        {"entrance multicast", [](WayModel &w) { w.ip = QStringLiteral("224.0.0.1"); }, {}, unusable},
        {"entrance loopback", [](WayModel &w) { w.ip = QStringLiteral("127.0.0.1"); }, {}, unusable},
        {"entrance link-local", [](WayModel &w) { w.ip = QStringLiteral("169.254.1.1"); }, {}, unusable},
        {"entrance reserved", [](WayModel &w) { w.ip = QStringLiteral("240.0.0.1"); }, {}, unusable},
        {"entrance on the machine's network", [](WayModel &w) { w.ip = QStringLiteral("192.0.2.50"); }, {}, unusable},
        {"port 0", [](WayModel &w) { w.port = QStringLiteral("0"); }, {}, bad},
        {"port too large", [](WayModel &w) { w.port = QStringLiteral("65536"); }, {}, bad},
        {"port with a directive", [](WayModel &w) { w.port = QStringLiteral("1194\nscript-security 2"); }, {}, bad},
        {"port signed", [](WayModel &w) { w.port = QStringLiteral("+1194"); }, {}, bad},
        {"port empty", [](WayModel &w) { w.port.clear(); }, {}, bad},
        {"user with LF", [](WayModel &w) { w.username = QStringLiteral("a\nb"); }, {}, bad},
        {"password with CR", [](WayModel &w) { w.password = QStringLiteral("p\rq"); }, {}, bad},
        {"password with NUL", [](WayModel &w) { w.password = QStringLiteral("p") + QChar(0) + QStringLiteral("q"); }, {}, bad},
        {"route file name with a path", [](WayModel &w) { w.route_md5 = QStringLiteral("../../../etc/passwd"); }, {}, bad},
        {"route line with a non-contiguous mask", [](WayModel &w) { w.route_md5 = kRouteFile; },
         "10.0.0.0 mask 255.0.255.0\n", bad},
        {"route line with a prefix", [](WayModel &w) { w.route_md5 = kRouteFile; }, "10.0.0.0/8 mask 255.0.0.0\n", bad},
        {"route line with a gateway word", [](WayModel &w) { w.route_md5 = kRouteFile; },
         "10.0.0.0 mask 255.0.0.0 net_gateway\n", bad},
        {"route line with a directive", [](WayModel &w) { w.route_md5 = kRouteFile; },
         "10.0.0.0;up mask 255.255.255.255\n", bad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh helper before makeManager, or runs recorded for an earlier row
        // would show up in this row's list.
        helper = std::make_shared<FakeHelperTool>();
        statuses.clear();
        failures.clear();
        makeManager();
        if (!c.routeFile.isEmpty())
            writeRouteFile(kRouteFile, c.routeFile);
        WayModel way = line();
        c.change(way);
        manager->setWayModel(way);
        // start returns true even for bad data. The refusal is reported through the failure list
        // and the status, not through the return value.
        ASSERT_TRUE(manager->start());
        settle();
        // Passes both the 8 s and the 10 s deadline, to show that no step of the refused start is
        // still pending.
        clock.advance(10000);
        settle();
        EXPECT_TRUE(helper->commandLines().isEmpty()) << helper->commandLines().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
        // There is no disconnecting in between, because no helper ran and so nothing has to be
        // undone.
        EXPECT_EQ(statuses, (QList<VPNStatus>{VPNStatus::connecting, VPNStatus::off}));
        EXPECT_EQ(failures, QStringList{c.message});
        EXPECT_EQ(manager->lastFailureMessage(), c.message);
    }
}

TEST_F(ControllerFixture, RouteLinesTheHelperWouldRefuseAreLeftOutAndLogged)
{
    LogManager::shared(); // the client's log files, as the application sets them up
    writeRouteFile(kRouteFile, "10.20.0.0 mask 255.255.0.0\n"
                               "169.254.0.0 mask 255.255.0.0\n"
                               "192.0.2.0 mask 255.255.255.128\n"
                               "172.16.0.0 mask 255.240.0.0\n");
    // Both left-out networks are marked as routed on purpose. A missing delete then proves that
    // they were skipped, and not merely that they had no route.
    routed = {QStringLiteral("10.20.0.0"), QStringLiteral("169.254.0.0"), QStringLiteral("192.0.2.0")};
    bringUp(line(kRouteFile));

    EXPECT_EQ(manager->vpnStatus(), VPNStatus::on);
    EXPECT_TRUE(failures.isEmpty());
    // No delete for a left-out network: 192.0.2.0 is the machine's own LAN.
    EXPECT_EQ(helper->commandLines(), lines({"runCommand delete -net 10.20.0.0", "ovConfig", "ovStart", "setDNS"}));
    const auto calls = helper->calls();
    ASSERT_GE(calls.size(), 2u);
    ASSERT_TRUE(calls[1].input.has_value());
    const auto frames = parseFrames(*calls[1].input);
    ASSERT_TRUE(frames.has_value());
    // The kept routes stay in file order, with nothing left in place of the two skipped lines.
    EXPECT_TRUE(frames->at(0).startsWith("route 198.51.100.10 255.255.255.255 net_gateway\n"
                                         "route 10.20.0.0 255.255.0.0 vpn_gateway\n"
                                         "route 172.16.0.0 255.240.0.0 vpn_gateway\nclient\n"));

    // Flushed first, so that the lines are in the file when it is read below.
    LogManager::shared().flush();
    QFile log(LogManager::shared().currentLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(QStringLiteral("route file line 2 skipped: 169.254.0.0/16 lies in a reserved range")));
    EXPECT_TRUE(logged.contains(
        QStringLiteral("route file line 3 skipped: 192.0.2.0/25 lies in a network of this machine")));
}

TEST_F(ControllerFixture, MissingDeploymentMaterialRunsNoHelper)
{
    for (const char *missing : {SettingKey::OpenVpnCa, SettingKey::OpenVpnTlsAuth}) {
        SCOPED_TRACE(missing);
        // Starts from the full settings in each round, so exactly one value is missing at a time
        // and the other cannot be the cause.
        nlohmann::json settings = openVpnSettings();
        settings.erase(missing);
        DeploymentSettings::shared().setValues(settings);
        helper = std::make_shared<FakeHelperTool>();
        failures.clear();
        makeManager();
        manager->setWayModel(line());
        manager->start();
        settle();
        EXPECT_TRUE(helper->commandLines().isEmpty());
        EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
        EXPECT_EQ(failures, QStringList{HelpManager::missingSettingsMessage()});
    }
}

// --- failures after the first helper run: everything is undone ------------

TEST_F(ControllerFixture, FailedStartsAreUndoneAndNeverOn)
{
    // prepare sets the helper's answers, output is what the runner writes as it starts, and
    // expected is the complete list of runs including the undo.
    struct Case
    {
        const char *name;
        bool black;
        std::function<void(FakeHelperTool &)> prepare;
        QByteArray output;
        QString message;
        QStringList expected;
    };
    const QByteArray up = linuxUpOutput();
    QByteArray noCompletion = up;
    // Only the completion line is removed. The interface line stays, so the undo can still name
    // tun0.
    noCompletion.replace("Initialization Sequence Completed\n", "");
    QByteArray noGateway = up;
    noGateway.replace("net_route_v4_add: 198.51.100.10/32 via 192.0.2.1", "net_route_v4_add: 198.51.100.11/32 via 192.0.2.1");
    noGateway.replace("net_route_v4_best_gw result: via 192.0.2.1 dev cli0", "net_route_v4_best_gw result: dev cli0");
    // The undo covers only what may have been changed. Exit status 2 or 3 from ovConfig needs
    // none, while status 1 may have left work half done and gets an ovStop, with '' because no
    // interface name has been read yet. A failed setDNS is still followed by deleteDNS, but a
    // start that fails at the default route never reached setDNS and so gets no deleteDNS.
    const std::vector<Case> cases = {
        // A refused or unlaunched ovConfig changed nothing: nothing to stop.
        {"ovConfig refused", false,
         [](FakeHelperTool &h) { h.setResult(QStringLiteral("ovConfig"), FakeHelperTool::exited(2, QStringLiteral("ovConfig: bad"))); },
         up, HelpManager::helperFailedMessage(), lines({"ovConfig"})},
        {"tunnel held by another user", false,
         [](FakeHelperTool &h) {
             // The exit status is the same 2 as for any refusal; the reason text alone makes the
             // controller choose the tunnel-in-use message.
             h.setResult(QStringLiteral("ovConfig"),
                         FakeHelperTool::exited(2, QStringLiteral("ovConfig: the tunnel is in use by another user (uid 1001)")));
         },
         up, HelpManager::tunnelInUseMessage(), lines({"ovConfig"})},
        {"caller refused", false,
         [](FakeHelperTool &h) { h.setResult(QStringLiteral("ovConfig"), FakeHelperTool::exited(3, QStringLiteral("not the client"))); },
         up, HelpManager::helperFailedMessage(), lines({"ovConfig"})},
        {"ovConfig failed half-way", false,
         [](FakeHelperTool &h) { h.setResult(QStringLiteral("ovConfig"), FakeHelperTool::exited(1, QStringLiteral("disk full"))); },
         up, HelpManager::helperFailedMessage(), lines({"ovConfig", "ovStop '' down"})},
        {"helper missing", false,
         [](FakeHelperTool &h) { h.setResult(QStringLiteral("ovConfig"), FakeHelperTool::notLaunched()); }, up,
         HelpManager::helperFailedMessage(), lines({"ovConfig"})},
        {"ovStart failed", false,
         [](FakeHelperTool &h) { h.setResult(QStringLiteral("ovStart"), FakeHelperTool::exited(1, QStringLiteral("no runner"))); },
         {}, HelpManager::helperFailedMessage(), lines({"ovConfig", "ovStart", "ovStop '' down"})},
        {"no completion by the route step", false, {}, noCompletion, HelpManager::notUpMessage(),
         lines({"ovConfig", "ovStart", "ovStop tun0 down"})},
        {"no gateway found", true, {}, noGateway, HelpManager::notUpMessage(),
         lines({"ovConfig", "ovStart", "ovStop tun0 down"})},
        {"setDNS failed", false,
         [](FakeHelperTool &h) { h.setResult(QStringLiteral("setDNS"), FakeHelperTool::exited(1, QStringLiteral("resolv.conf"))); },
         up, HelpManager::networkSetupFailedMessage(),
         lines({"ovConfig", "ovStart", "setDNS", "ovStop tun0 down", "deleteDNS"})},
        {"default route not added", true,
         [](FakeHelperTool &h) {
             h.setResult(QStringLiteral("runCommand add -net 0.0.0.0 10.8.0.2 0.0.0.0"), FakeHelperTool::exited(1, QStringLiteral("ip")));
         },
         up, HelpManager::networkSetupFailedMessage(),
         lines({"ovConfig", "ovStart", "runCommand delete -net 0.0.0.0", "runCommand add -net 0.0.0.0 10.8.0.2 0.0.0.0",
                "ovStop tun0 down", "runCommand delete 0.0.0.0", "runCommand add default 192.0.2.1"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        helper = std::make_shared<FakeHelperTool>();
        // Rows without a preparation hold an empty std::function, and calling one would throw.
        if (c.prepare)
            c.prepare(*helper);
        // Must be set before start, because the fake writes this output from inside startRunner.
        helper->setInitialOutput(c.output);
        statuses.clear();
        failures.clear();
        makeManager();
        manager->setWayModel(line(QString(), c.black ? QStringLiteral("1") : QStringLiteral("0")));
        manager->start();
        settle();
        // Reaches the route step at 8 s and lets its helper runs finish before the on step at 10
        // s. A single jump would make the on step find that work undone and report a timeout.
        clock.advance(8000);
        settle();
        clock.advance(2000);
        settle();
        EXPECT_EQ(helper->commandLines(), c.expected);
        EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
        // Looks at the whole history, since a final off alone would not reveal that the controller
        // had briefly reported on.
        EXPECT_FALSE(statuses.contains(VPNStatus::on));
        EXPECT_EQ(statuses.back(), VPNStatus::off);
        // value(0) gives an empty string when there was no failure, so the row fails here without
        // an out-of-range access.
        EXPECT_EQ(failures.value(0), c.message);
        // One failure only: never a failed restore after a start that changed nothing.
        EXPECT_EQ(failures.size(), 1) << failures.join(QStringLiteral(" | ")).toStdString();
    }
}

TEST_F(ControllerFixture, ATunnelHeldByAnotherUserIsNamedInTheLog)
{
    LogManager::shared();
    helper->setResult(QStringLiteral("ovConfig"),
                      FakeHelperTool::exited(2, QStringLiteral("ovConfig: the tunnel is in use by another user (uid 1001)")));
    makeManager();
    manager->setWayModel(line());
    manager->start();
    settle();
    // The user gets the general message; the holder's uid from the helper's reason is looked for
    // in the log below.
    EXPECT_EQ(manager->lastFailureMessage(), HelpManager::tunnelInUseMessage());
    EXPECT_EQ(statuses, (QList<VPNStatus>{VPNStatus::connecting, VPNStatus::off}));
    LogManager::shared().flush();
    QFile log(LogManager::shared().currentLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("the tunnel is in use by another user (uid 1001)"));
}

TEST_F(ControllerFixture, RefusedCredentialsEndTheStartAtOnce)
{
    makeManager();
    manager->setWayModel(line());
    manager->start();
    settle();
    // Written by hand because the runner was started without initial output. The clock has not
    // moved, so whatever follows is caused by this line alone.
    helper->runner()->write("2025-01-01 10:00:00 AUTH: Received control message: AUTH_FAILED\n");
    settle();
    // Before the route step: no need to wait for it.
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    EXPECT_EQ(failures, QStringList{HelpManager::authFailedMessage()});
    // The output never named an interface, so ovStop gets an empty name.
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStart", "ovStop '' down"}));
    clock.advance(10000);
    settle();
    // Unlike a start refused for bad data, this one passes through disconnecting, because ovConfig
    // and ovStart had already run and must be undone.
    EXPECT_EQ(statuses, (QList<VPNStatus>{VPNStatus::connecting, VPNStatus::disconnecting, VPNStatus::off}));
}

TEST_F(ControllerFixture, RunnerThatEndsBeforeTheRouteStepFailsTheStart)
{
    makeManager();
    manager->setWayModel(line());
    manager->start();
    settle();
    // The output ends before any completion line. The controller treats that as a failed start and
    // does not wait for the 8 s deadline.
    helper->runner()->end();
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    EXPECT_EQ(failures, QStringList{HelpManager::notUpMessage()});
}

TEST_F(ControllerFixture, RoutesAndDnsNotDoneByTheOnStepAreATimeout)
{
    // Holds the background thread inside setDNS. Until the gate opens, the test waits for single
    // conditions and does not call settle, since the helper work cannot finish.
    helper->closeGate(QStringLiteral("setDNS"));
    makeManager();
    manager->setWayModel(line());
    manager->start();
    ASSERT_TRUE(testenv::waitUntil([&] { return helper->runner() != nullptr; }));
    helper->runner()->write(linuxUpOutput());
    ASSERT_TRUE(testenv::waitUntil([&] { return helper->waitingAt(QStringLiteral("setDNS")); }));
    clock.advance(10000);
    QCoreApplication::processEvents();
    // The start is already given up, but the undo has to queue behind the blocked setDNS, so off
    // cannot be reached yet.
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::disconnecting);
    EXPECT_EQ(failures, QStringList{HelpManager::timeoutMessage()});
    helper->openGate(QStringLiteral("setDNS"));
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    // The late setDNS did complete after the timeout, so deleteDNS must follow it.
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStart", "setDNS", "ovStop tun0 down", "deleteDNS"}));
}

// --- on as soon as the tunnel is up -------------------------------------------

TEST_F(ControllerFixture, OnAsSoonAsTheTunnelIsUpWithRoutesAndDns)
{
    makeManager();
    manager->setWayModel(line(QString(), QStringLiteral("1")));
    ASSERT_TRUE(manager->start());
    settle();
    helper->runner()->write(linuxUpOutput());
    settle(); // no time passes
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::on);
    EXPECT_EQ(statuses, (QList<VPNStatus>{VPNStatus::connecting, VPNStatus::on}));
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStart", "runCommand delete -net 0.0.0.0",
                                             "runCommand add -net 0.0.0.0 10.8.0.2 0.0.0.0", "setDNS"}));
    // The deadlines that follow change nothing.
    clock.advance(10000);
    settle();
    EXPECT_EQ(statuses, (QList<VPNStatus>{VPNStatus::connecting, VPNStatus::on}));
    // The count stays at five after both deadlines: the route step already ran when the output was
    // complete and is not repeated.
    EXPECT_EQ(helper->commandLines().size(), 5);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(broadcasts, 2);
}

TEST_F(ControllerFixture, OutputInPiecesTakesTheRouteStepOnceWhenComplete)
{
    const QByteArray up = linuxUpOutput();
    const qsizetype completion = up.indexOf("Initialization Sequence Completed");
    // indexOf returns -1 when the text is missing, and the loop bounds below would then be
    // meaningless.
    ASSERT_GT(completion, 0);
    makeManager();
    manager->setWayModel(line());
    manager->start();
    settle();
    // Everything but the completion line's end: still connecting, nothing switched.
    for (qsizetype i = 0; i < completion + 20; i += 7) {
        // Pieces of 7 bytes ignore line ends, so the controller has to join partial lines. The
        // last piece is shortened so that exactly 20 bytes of the completion line arrive, which
        // cuts it at "Initialization Seque".
        helper->runner()->write(up.mid(i, std::min<qsizetype>(7, completion + 20 - i)));
        settle();
    }
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::connecting);
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStart"}));
    helper->runner()->write(up.mid(completion + 20));
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::on);
    // A second completion line, such as a reconnect could print, must not run setDNS again.
    helper->runner()->write("2025-01-01 10:00:09 Initialization Sequence Completed\n");
    settle();
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStart", "setDNS"}));
}

TEST_F(ControllerFixture, ACompletedOutputWithoutTheGatewayWaitsForTheRouteStep)
{
    QByteArray noGateway = linuxUpOutput();
    noGateway.replace("net_route_v4_add: 198.51.100.10/32 via 192.0.2.1", "net_route_v4_add: 198.51.100.11/32 via 192.0.2.1");
    noGateway.replace("net_route_v4_best_gw result: via 192.0.2.1 dev cli0", "net_route_v4_best_gw result: dev cli0");
    makeManager();
    manager->setWayModel(line());
    manager->start();
    settle();
    helper->runner()->write(noGateway);
    settle();
    // Completion alone is not enough. Without a gateway to restore later the controller does not
    // switch anything yet, even for a line that is not black-listed.
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::connecting);
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStart"}));
    // The deadline turns the wait into a failure, since no further output supplied the gateway.
    clock.advance(8000);
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    EXPECT_EQ(failures, QStringList{HelpManager::notUpMessage()});
}

// Recorded outputs of Debian's OpenVPN against servers of each topology, up
// to the tunnel's completion, for a black-list line.
TEST_F(ControllerFixture, EveryServerTopologyComesOn)
{
    // address is the tunnel's own address in that recording, the one value by which the expected
    // commands differ between topologies.
    const struct
    {
        const char *file;
        const char *address;
    } cases[] = {{"subnet.txt", "10.8.0.2"}, {"net30.txt", "10.8.0.6"}, {"p2p.txt", "10.8.0.4"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        QFile file(QStringLiteral(VELTO_SOURCE_DIR "/fuzz/seeds/ovpn_output/") + QLatin1String(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray output = file.readAll();
        // Cuts the recording at the first event_wait, then back to the last line end, so that the
        // runner's output stops after a whole line and not in the middle of one.
        output.truncate(output.indexOf("event_wait"));
        output.truncate(output.lastIndexOf('\n') + 1);
        helper = std::make_shared<FakeHelperTool>();
        statuses.clear();
        failures.clear();
        bringUp(line(QString(), QStringLiteral("1")), output);
        EXPECT_EQ(manager->vpnStatus(), VPNStatus::on);
        EXPECT_TRUE(failures.isEmpty());
        EXPECT_EQ(helper->commandLines(),
                  lines({"ovConfig", "ovStart", "runCommand delete -net 0.0.0.0"})
                      << QStringLiteral("runCommand add -net 0.0.0.0 %1 0.0.0.0").arg(QLatin1String(c.address))
                      << QStringLiteral("setDNS"));
        manager->stop();
        settle();
        // mid(5) skips the five runs of a black-list bring-up. The undo is identical for all
        // topologies, because it uses the original gateway and not the tunnel address.
        EXPECT_EQ(helper->commandLines().mid(5), lines({"ovStop tun0 down", "runCommand delete 0.0.0.0",
                                                        "runCommand add default 192.0.2.1", "deleteDNS"}));
        // Destroyed before the next recording replaces the helper and builds another controller.
        manager.reset();
    }
}

TEST_F(ControllerFixture, LosingTheRunnerWhileOnRestoresTheNetwork)
{
    bringUp(line(QString(), QStringLiteral("1")));
    ASSERT_EQ(manager->vpnStatus(), VPNStatus::on);
    // The output ends without a call to stop, which is how the controller learns that the tunnel
    // is lost.
    helper->runner()->end();
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    EXPECT_EQ(failures, QStringList{HelpManager::lostMessage()});
    // The runner is gone, yet ovStop still runs first and the rest of the undo is the same as
    // after a normal stop.
    EXPECT_EQ(helper->commandLines().mid(5), lines({"ovStop tun0 down", "runCommand delete 0.0.0.0",
                                                    "runCommand add default 192.0.2.1", "deleteDNS"}));
}

TEST_F(ControllerFixture, RestoreProblemsAreReportedAndStillEndOff)
{
    bringUp(line());
    // Set after the bring-up and hit by the last run of the undo. The failure is reported, but it
    // must not leave the controller stuck in disconnecting.
    helper->setResult(QStringLiteral("deleteDNS"), FakeHelperTool::exited(1, QStringLiteral("no record")));
    manager->stop();
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    EXPECT_EQ(failures, QStringList{HelpManager::restoreFailedMessage()});
}

// --- stop -------------------------------------------------------------------

TEST_F(ControllerFixture, StopWhileConnectingUndoesWhatWasDone)
{
    makeManager();
    manager->setWayModel(line());
    manager->start();
    settle();
    // Only the interface is known at this point. The undo can therefore name tun0, but there are
    // no routes or DNS settings to take back.
    helper->runner()->write("2025-01-01 10:00:00 TUN/TAP device tun0 opened\n");
    settle();
    // 3 s is well before the route step at 8 s, so both deadlines are still pending when stop is
    // called.
    clock.advance(3000);
    manager->stop();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::disconnecting);
    settle();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStart", "ovStop tun0 down"}));
    clock.advance(10000); // the route and on steps were cancelled
    settle();
    EXPECT_EQ(helper->commandLines().size(), 3);
    EXPECT_EQ(statuses, (QList<VPNStatus>{VPNStatus::connecting, VPNStatus::disconnecting, VPNStatus::off}));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ControllerFixture, StopDuringTheFirstHelperRunCancelsTheRest)
{
    helper->closeGate(QStringLiteral("ovConfig"));
    makeManager();
    manager->setWayModel(line());
    manager->start();
    // Makes sure that ovConfig is really in progress; a stop called earlier might cancel the start
    // before its first run.
    ASSERT_TRUE(testenv::waitUntil([&] { return helper->waitingAt(QStringLiteral("ovConfig")); }));
    manager->stop();
    helper->openGate(QStringLiteral("ovConfig"));
    settle();
    // A run in progress is not interrupted. ovConfig finishes, ovStart is skipped, and the
    // completed configuration is taken back by ovStop with no interface name.
    EXPECT_EQ(helper->commandLines(), lines({"ovConfig", "ovStop '' down"}));
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
}

TEST_F(ControllerFixture, StopWhenOffOrDisconnectingChangesNothing)
{
    makeManager();
    // Called while off: there must be no status change, no broadcast and no helper run.
    manager->stop();
    settle();
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(broadcasts, 0);
    EXPECT_TRUE(helper->commandLines().isEmpty());

    bringUp(line());
    // Keeps the controller in disconnecting for as long as the test needs, so that the second stop
    // surely arrives during the undo.
    helper->closeGate(QStringLiteral("ovStop tun0 down"));
    manager->stop();
    ASSERT_TRUE(testenv::waitUntil([&] { return helper->waitingAt(QStringLiteral("ovStop tun0 down")); }));
    manager->stop(); // disconnecting: ignored
    helper->openGate(QStringLiteral("ovStop tun0 down"));
    settle();
    EXPECT_EQ(helper->commandLines().count(QStringLiteral("ovStop tun0 down")), 1);
}

TEST_F(ControllerFixture, StartOnlyFromOff)
{
    makeManager();
    manager->setWayModel(line());
    EXPECT_TRUE(manager->start());
    // Already connecting, so the second call is refused. The single ovConfig below shows that it
    // queued nothing either.
    EXPECT_FALSE(manager->start());
    settle();
    EXPECT_EQ(helper->commandLines().count(QStringLiteral("ovConfig")), 1);
}

TEST_F(ControllerFixture, ASecondConnectionAfterAStopComesUpAgain)
{
    bringUp(line());
    manager->stop();
    settle();
    ASSERT_EQ(manager->vpnStatus(), VPNStatus::off);
    // The helper still holds the runs of the first connection and its stop, so the second
    // connection is compared from this position on.
    const qsizetype before = helper->commandLines().size();
    bringUp(line());
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::on);
    EXPECT_EQ(helper->commandLines().mid(before), lines({"ovConfig", "ovStart", "setDNS"}));
}

// --- the key pair -----------------------------------------------------------

TEST_F(ControllerFixture, KeyPairIsMadeOnceAndKeptInTheKeyring)
{
    makeManager();
    // The pair is requested during construction, before any start.
    EXPECT_EQ(keyPairRequests, 1);
    EXPECT_EQ(manager->myKeyModel().privateKey, QStringLiteral("cHJpdmF0ZQ=="));
    EXPECT_EQ(manager->myKeyModel().publickey, QStringLiteral("cHVibGlj"));
    // The store file never holds the private key; the keyring does.
    QFile file(storePath);
    const QByteArray stored = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    EXPECT_FALSE(stored.contains("cHJpdmF0ZQ=="));
    // Looks through all stored values, so the test does not depend on the name of the keyring
    // entry.
    bool inKeyring = false;
    for (const QByteArray &v : keychain->values())
        inKeyring |= v.contains("cHJpdmF0ZQ==");
    EXPECT_TRUE(inKeyring);

    // The controller was given a plain pointer to the store, so it must be gone before the store
    // is replaced. The reopened store then has to supply the pair, and the request count stays at
    // 1.
    manager.reset();
    store = makeStore();
    makeManager();
    EXPECT_EQ(keyPairRequests, 1);
    EXPECT_EQ(manager->myKeyModel().privateKey, QStringLiteral("cHJpdmF0ZQ=="));
}

TEST_F(ControllerFixture, HalfAKeyPairIsReplaced)
{
    // Only the private half is set. A pair counts as present only when both halves are, so a new
    // one is requested and the old half is overwritten.
    KeyModel half;
    half.privateKey = QStringLiteral("b2xk");
    store->declareSecretKey(HelpManager::myKeyModelKey());
    store->setObject(half, HelpManager::myKeyModelKey());
    makeManager();
    EXPECT_EQ(keyPairRequests, 1);
    EXPECT_EQ(manager->myKeyModel().privateKey, QStringLiteral("cHJpdmF0ZQ=="));
}

TEST(KeyPair, AnswersThatDoNotSplitInTwoGiveEmptyKeys)
{
    // The answer is split at commas, empty pieces are dropped, and exactly two must remain.
    // ",a,,b," leaves a and b, whereas "a,b,c" leaves three and so gives two empty keys, not the
    // first two.
    const struct
    {
        const char *answer;
        const char *privateKey;
        const char *publicKey;
    } cases[] = {
        {"a,b", "a", "b"},
        {",a,,b,", "a", "b"}, // empty pieces are dropped
        {"", "", ""},
        {"onlyone", "", ""},
        {"a,b,c", "", ""},
    };
    for (const auto &c : cases) {
        const auto [p, q] = HelpManager::makeKeyPair([&] { return QString::fromUtf8(c.answer); });
        EXPECT_EQ(p, QString::fromUtf8(c.privateKey)) << c.answer;
        EXPECT_EQ(q, QString::fromUtf8(c.publicKey)) << c.answer;
    }
}

TEST_F(ControllerFixture, AFailedKeyPairIsRetriedAtTheNextConstruction)
{
    HelpManager::Dependencies deps;
    deps.helper = helper;
    deps.store = store.get();
    // This source does not touch keyPairRequests, so the count of 1 below belongs to the second
    // controller alone.
    deps.keyPairSource = [] { return QString(); };
    { HelpManager first(deps); EXPECT_TRUE(first.myKeyModel().privateKey.isEmpty()); }
    makeManager();
    EXPECT_EQ(keyPairRequests, 1);
    EXPECT_FALSE(manager->myKeyModel().privateKey.isEmpty());
}

// The launch creates the controller on a background task: its key pair comes
// from the tunnel core, whose module that task loads.
TEST_F(ControllerFixture, AControllerMadeOnABackgroundTaskGetsItsKeyPairFromTheTunnelCore)
{
    // No keyPairSource is set here, so the controller has to use its built-in one.
    HelpManager::Dependencies deps;
    deps.helper = helper;
    deps.store = store.get();
    // result() blocks until the task is done, so the captured references stay valid. The
    // controller itself is created and destroyed on the background thread.
    const KeyModel made = QtConcurrent::run([&] { return HelpManager(deps).myKeyModel(); }).result();
    // 43 base64 characters and one "=" are the encoding of exactly 32 bytes, so a shorter or
    // longer key would not match.
    static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9+/]{43}=$"));
    EXPECT_TRUE(key.match(made.privateKey).hasMatch());
    EXPECT_TRUE(key.match(made.publickey).hasMatch());
    EXPECT_NE(made.privateKey, made.publickey);
    EXPECT_TRUE(ModuleLoader::isLoaded(QString::fromLatin1(BtBridge::kModule)));
    EXPECT_TRUE(testenv::isMapped(QStringLiteral("libsodium")));
    // Kept: the next controller does not make another.
    EXPECT_EQ(HelpManager(deps).myKeyModel().privateKey, made.privateKey);
}

TEST_F(ControllerFixture, ParsedValuesAreStoredWithoutTheInterface)
{
    bringUp(line());
    const OVConfigModel stored = store->object(HelpManager::ovModelKey(), OVConfigModel{});
    EXPECT_EQ(stored.gateway, QStringLiteral("192.0.2.1"));
    EXPECT_EQ(stored.ovTunAddress, QStringLiteral("10.8.0.2"));
    // The interface name is left out of the stored copy and kept only in the live model, as the
    // next check shows. A later connection may get a different interface.
    EXPECT_TRUE(stored.ovTunName.isEmpty());
    EXPECT_EQ(manager->ovModel().ovTunName, QStringLiteral("tun0"));
}

TEST_F(ControllerFixture, TheRouteStepKeepsTheRunnerOutputInTheLogFolder)
{
    // Leftovers from earlier runs are deleted so that the one file found below must come from this
    // connection.
    QDir logs(FileHelper::logDirectory());
    for (const QString &old : logs.entryList({QStringLiteral("saveinfo*.txt")}))
        logs.remove(old);
    bringUp(line());
    QByteArray saved;
    // The file may appear some time after the connection is up, and may exist before its content
    // does. The wait therefore ends only when there is exactly one file and it is not empty.
    ASSERT_TRUE(testenv::waitUntil([&] {
        const QStringList files = logs.entryList({QStringLiteral("saveinfo*.txt")});
        if (files.size() != 1)
            return false;
        QFile f(logs.filePath(files.front()));
        saved = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return !saved.isEmpty();
    }));
    // The output is kept byte for byte, including lines the controller does not use.
    EXPECT_EQ(saved, linuxUpOutput());
    static const QRegularExpression name(QStringLiteral("^saveinfo\\d+\\.txt$"));
    EXPECT_TRUE(name.match(logs.entryList({QStringLiteral("saveinfo*.txt")}).front()).hasMatch());
}

TEST_F(ControllerFixture, ConstructionStateAndNames)
{
    makeManager();
    EXPECT_EQ(manager->vpnStatus(), VPNStatus::off);
    EXPECT_EQ(manager->ovAuthPath(), QStringLiteral("/run/velto/a.dat"));
    EXPECT_EQ(HelpManager::serviceVPNStatusNotification(), QStringLiteral("serviceVPNStatusNotification"));
    EXPECT_EQ(HelpManager::installedHelperPath(), QStringLiteral("/usr/libexec/velto/ZKHelper"));
    EXPECT_EQ(manager->model(), TunnelModel{});
}

TEST(VPNStatusValues, RawValuesRunOneToFour)
{
    EXPECT_EQ(rawValue(VPNStatus::connecting), 1);
    EXPECT_EQ(rawValue(VPNStatus::on), 2);
    EXPECT_EQ(rawValue(VPNStatus::disconnecting), 3);
    EXPECT_EQ(rawValue(VPNStatus::off), 4);
    // 0 and 5 lie just outside the range of 1 to 4 on either side; both give no value and are not
    // mapped to a neighbouring status.
    EXPECT_FALSE(vpnStatusFromRaw(0).has_value());
    EXPECT_FALSE(vpnStatusFromRaw(5).has_value());
    EXPECT_EQ(vpnStatusFromRaw(2), VPNStatus::on);
}
