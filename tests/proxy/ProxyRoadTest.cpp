// The whole road on loopback with real programs: Debian's ss-server and an
// origin web server started here, ss-local and privoxy run by the client's
// supervisor, the desktop's proxy switched through velto-proxy-conf against
// GLib's keyfile settings backend in this test's home.

#include "ProxyTestSupport.h"

#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <thread>

#include "AgentControl.h"
#include "AppInfo.h"
#include "ImportConfirmation.h"
#include "LaunchAgentUtils.h"
#include "ModuleLoader.h"
#include "PACUtils.h"
#include "ProxyLinks.h"
#include "ProxyMenuActions.h"
#include "ProxyPaths.h"

namespace {

// The outcome of one GET as plain values, so it outlives the manager and reply. The status stays 0
// when no HTTP answer came at all.
struct Fetch
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    bool ok = false;
};

// Runs its own event loop until the reply finishes, so a test reads as straight-line code while
// this thread still handles events. The default NoProxy keeps a request direct whatever proxy the
// process would otherwise use. Qt reports a 404 as an error too, so ok is false then although
// status and body may be filled.
Fetch fetch(const QString &url, const QNetworkProxy &proxy = QNetworkProxy(QNetworkProxy::NoProxy))
{
    QNetworkAccessManager nam;
    nam.setProxy(proxy);
    QNetworkRequest request{QUrl(url)};
    // Bounds the wait: a transfer that stalls for 8 seconds is aborted, which also emits finished
    // and so ends the loop below.
    request.setTransferTimeout(8000);
    QNetworkReply *reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Fetch result;
    result.ok = reply->error() == QNetworkReply::NoError;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->rawHeader("Content-Type");
    reply->deleteLater();
    return result;
}

// Gives each test a running ss-server and points the client's shared objects at this test's tool,
// supervisor and confirmation answers. Those objects are process-wide, so what SetUp sets here
// TearDown has to put back.
class ProxyRoadE2E : public ProxyFixture
{
protected:
    void SetUp() override
    {
        ProxyFixture::SetUp();
        ssServer = QStandardPaths::findExecutable("ss-server");
        // Checked before anything shared is changed. GoogleTest still calls TearDown after a skip
        // here, so TearDown must cope with a server that was never started.
        if (ssServer.isEmpty() || QStandardPaths::findExecutable("ss-local").isEmpty() ||
            QStandardPaths::findExecutable("privoxy", {"/usr/sbin", "/usr/bin"}).isEmpty() ||
            QStandardPaths::findExecutable("gsettings").isEmpty())
            GTEST_SKIP() << "needs Debian's shadowsocks-libev, privoxy and gsettings (scripts/install-deps.sh)";
        // Set on this process so that the programs it starts inherit it; gsettings then writes the
        // keyfile that keyfile() reads, not the session's settings.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        ProxyConfHelper::setToolPath(QStringLiteral(VELTO_PROXY_CONF_TOOL));
        AgentControl::shared().setBackend(AgentControl::Backend::supervisor);
        // Answers at once, within the asking call, and keeps a copy of the request. acceptImports
        // is read when the question comes, so a test can change the answer between two imports.
        // The lambda holds this, hence the empty asker in TearDown.
        ImportConfirmation::setAsker([this](const ImportConfirmation::Request &r, ImportConfirmation::Answer answer) {
            confirmations << r;
            answer(acceptImports);
        });
        useFreeProxyPorts();
        ssPort = freePort();
        server.setProgram(ssServer);
        server.setArguments({"-s", "127.0.0.1", "-p", QString::number(ssPort), "-k", password, "-m", "aes-256-gcm"});
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start();
        ASSERT_TRUE(server.waitForStarted());
        // waitForStarted tells that the process exists, not that it listens, so the port is tried
        // until a connection is accepted.
        ASSERT_TRUE(testenv::waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(ssPort));
            return probe.waitForConnected(100);
        }));
    }
    void TearDown() override
    {
        AgentControl::shared().stopAll();
        ProxyConfHelper::stopPACServer();
        ProxyConfHelper::setToolPath(QString());
        ImportConfirmation::setAsker({});
        // Not running after a skip or a failed start. Otherwise terminate asks the program to end
        // and the wait gives it up to 3 seconds.
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(3000);
        }
        qunsetenv("GSETTINGS_BACKEND");
        ProxyFixture::TearDown();
    }
    // Reads the file anew on each call, so it shows the desktop settings of that moment. A missing
    // file gives an empty string, which makes a contains check fail with a plain message.
    QString keyfile() const
    {
        QFile file(home() + "/.config/glib-2.0/settings/keyfile");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Takes the port from the settings at call time, so it must be called after the ports were
    // chosen in SetUp.
    QNetworkProxy socks() const
    {
        return QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", quint16(ProxySettings::shared().socks5ListenPort()));
    }
    QNetworkProxy http() const
    {
        return QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(ProxySettings::shared().httpListenPort()));
    }
    // An ss:// link in the encoded form whose base64 needs no "+" or "/".
    QString link(const QString &pw) const
    {
        return QStringLiteral("ss://") +
               QString::fromLatin1(QStringLiteral("aes-256-gcm:%1@127.0.0.1:%2").arg(pw).arg(ssPort).toUtf8().toBase64(
                   QByteArray::OmitTrailingEquals));
    }
    // Tries stem0, stem1 and so on until the link's base64 fits. The port is part of the encoded
    // text, so a password found for one ssPort need not do for another; call this once the port is
    // set.
    QString safePassword(const QString &stem) const
    {
        for (int i = 0;; ++i) {
            const QString pw = stem + QString::number(i);
            const QString body = link(pw).mid(5);
            if (!body.contains('+') && !body.contains('/'))
                return pw;
        }
    }

    QString ssServer;
    QString password = QStringLiteral("road-secret");
    int ssPort = 0;
    QProcess server;
    QList<ImportConfirmation::Request> confirmations;
    bool acceptImports = true;
};

// One long run in which every step builds on the state left by the one before: the imported
// profile, the chosen mode, the running programs. Steps can't be reordered or taken out alone.
TEST_F(ProxyRoadE2E, FromALinkToTrafficThroughTheServerAndBack)
{
    // The server SetUp started still has the old password, so it is stopped and started again with
    // the new one. The wait after kill matters: a QProcess can't be started while it runs, and the
    // port must be free again.
    password = safePassword(password);
    server.kill();
    server.waitForFinished();
    server.setArguments({"-s", "127.0.0.1", "-p", QString::number(ssPort), "-k", password, "-m", "aes-256-gcm"});
    server.start();
    ASSERT_TRUE(server.waitForStarted());
    // The condition is never true, so this is a plain 300 ms pause for the restarted server to
    // open its port.
    testenv::waitUntil([] { return false; }, 300);

    // Two origins on different loopback addresses, so that the ACL further down can send one
    // through the server and the other direct.
    Origin origin("127.0.0.1", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("hello from origin", "text/plain");
    });
    Origin second("127.0.0.2", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("hello from second", "text/plain");
    });
    const QString originUrl = QStringLiteral("http://127.0.0.1:%1/").arg(origin.port());
    const QString secondUrl = QStringLiteral("http://127.0.0.2:%1/").arg(second.port());
    ProxyMenuActions menu;

    // A link from outside is shown and added only once confirmed.
    acceptImports = false;
    menu.handleURLEvent(link(password));
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_EQ(confirmations.first().source, QStringLiteral("url"));
    EXPECT_TRUE(ServerProfileManager::shared().profiles.isEmpty());
    acceptImports = true;
    menu.handleURLEvent(link(password));
    ASSERT_EQ(ServerProfileManager::shared().profiles.size(), 1);
    EXPECT_EQ(ServerProfileManager::shared().profiles.first().password, password);

    // Switched on in global mode: ss-local and privoxy run, the desktop points at them.
    menu.selectGlobalMode();
    menu.toggleRunning();
    ASSERT_TRUE(ProxySettings::shared().proxyOn());
    // Kept until the switch-off at the end, where these first processes must be gone as well as
    // any started later.
    const qint64 ssLocalPid = AgentControl::shared().processId("velto-ss-local");
    const qint64 privoxyPid = AgentControl::shared().processId("velto-privoxy");
    ASSERT_TRUE(processAlive(ssLocalPid)) << noticeTitles().join(" | ").toStdString();
    ASSERT_TRUE(processAlive(privoxyPid));
    EXPECT_TRUE(keyfile().contains("mode='manual'")) << keyfile().toStdString();
    EXPECT_TRUE(keyfile().contains(QStringLiteral("port=%1").arg(ProxySettings::shared().socks5ListenPort())));

    Fetch viaSocks;
    // A living ss-local may not listen yet, so the request is repeated until one succeeds; the
    // assignment inside the condition keeps that answer for the check below.
    ASSERT_TRUE(testenv::waitUntil([&] { return (viaSocks = fetch(originUrl, socks())).ok; }, 8000));
    EXPECT_EQ(viaSocks.body, QByteArray("hello from origin"));
    const Fetch viaHttp = fetch(originUrl, http());
    EXPECT_TRUE(viaHttp.ok);
    EXPECT_EQ(viaHttp.body, QByteArray("hello from origin"));

    // PAC mode: the PAC file served on loopback only, with the PAC type.
    menu.selectPACMode();
    EXPECT_TRUE(ModuleLoader::isLoaded(QStringLiteral("velto_pacserver"))); // loaded by the mode's first server
    EXPECT_TRUE(keyfile().contains("mode='auto'"));
    const QString pacUrl = QStringLiteral("http://127.0.0.1:%1/proxy.pac").arg(ProxySettings::shared().pacServerListenPort());
    EXPECT_TRUE(keyfile().contains(pacUrl));
    const Fetch pac = fetch(pacUrl);
    EXPECT_TRUE(pac.ok);
    EXPECT_EQ(pac.contentType, QByteArray("application/x-ns-proxy-autoconfig"));
    EXPECT_TRUE(pac.body.contains("FindProxyForURL"));
    // Tries the PAC port on each IPv4 address of this machine outside loopback. A refusal and a
    // 500 ms timeout both count as closed; on a machine with loopback alone the loop checks
    // nothing.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket outside;
        outside.connectToHost(address, quint16(ProxySettings::shared().pacServerListenPort()));
        EXPECT_FALSE(outside.waitForConnected(500)) << address.toString().toStdString();
    }

    // A wrong password fails visibly: no answer through the proxy.
    ServerProfile wrong = ServerProfileManager::shared().profiles.first();
    wrong.uuid = ServerProfile().uuid;
    wrong.password = QStringLiteral("not-the-password");
    wrong.remark = QStringLiteral("wrong");
    ServerProfileManager::shared().profiles << wrong;
    ServerProfileManager::shared().save();
    menu.selectServer(1);
    EXPECT_FALSE(fetch(originUrl, socks()).ok);

    // White-list mode with an ACL: only the listed address goes through the
    // server (and fails with the wrong password); the rest goes direct.
    QFile acl(ProxyPaths::rulesFolder() + "gfwlist.acl");
    ASSERT_TRUE(acl.open(QIODevice::WriteOnly));
    acl.write("[bypass_all]\n\n[proxy_list]\n127.0.0.2/32\n");
    acl.close();
    menu.selectACLAutoMode();
    EXPECT_TRUE(LaunchAgentUtils::ssLocalAgentProgram().arguments.contains("--acl"));
    Fetch direct;
    ASSERT_TRUE(testenv::waitUntil([&] { return (direct = fetch(originUrl, socks())).ok; }, 8000));
    EXPECT_FALSE(fetch(secondUrl, socks()).ok);
    // Back to the profile with the right password: the listed address, which just failed, must now
    // answer through the server.
    menu.selectServer(0);
    Fetch listed;
    EXPECT_TRUE(testenv::waitUntil([&] { return (listed = fetch(secondUrl, socks())).ok; }, 8000));
    EXPECT_EQ(listed.body, QByteArray("hello from second"));

    // Switching off stops both programs and leaves no process.
    const qint64 before = AgentControl::shared().processId("velto-ss-local");
    menu.toggleRunning();
    EXPECT_FALSE(ProxySettings::shared().proxyOn());
    EXPECT_TRUE(testenv::waitUntil([&] { return !processAlive(before) && !processAlive(privoxyPid) && !processAlive(ssLocalPid); }));
    EXPECT_TRUE(keyfile().contains("mode='none'"));

    // Quit puts the desktop back as it was before the client changed it.
    menu.toggleRunning();
    // The client is still in ACL mode when switched on again; global mode gives the 'manual'
    // setting that shutdown must then undo with the proxy still on.
    menu.selectGlobalMode();
    EXPECT_TRUE(keyfile().contains("mode='manual'"));
    const qint64 running = AgentControl::shared().processId("velto-ss-local");
    EXPECT_TRUE(processAlive(running));
    menu.shutdown();
    EXPECT_TRUE(keyfile().contains("mode='none'"));
    EXPECT_TRUE(testenv::waitUntil([&] { return !processAlive(running); }));
}

// Four subscriptions cover the ways an update can end: a feed sent with a 404, a page that is no
// feed, a closed port and a proper feed.
TEST_F(ProxyRoadE2E, ASubscriptionFeedAddsItsProfilesAfterConfirmation)
{
    ServerProfile a;
    a.serverHost = "feed-a.example";
    a.password = "pa";
    a.serverPort = 1001;
    a.ssrObfs = "http_simple";
    a.ssrGroup = "G";
    ServerProfile b = a;
    b.serverHost = "feed-b.example";
    // Two share links, one to a line, encoded together as URL-safe base64. Both feed answers below
    // send this same text.
    const QByteArray feed = EncodeURLSafeBase64(a.shareText() + "\n" + b.shareText() + "\n").toUtf8();
    QByteArray token, agent;
    // Hides the fixture's ss-server of the same name. token and agent are overwritten by each
    // request, which does no harm as all subscriptions carry the same token.
    Origin server("127.0.0.1", [&](const httplib::Request &req, httplib::Response &res) {
        token = QByteArray::fromStdString(req.get_header_value("token"));
        agent = QByteArray::fromStdString(req.get_header_value("User-Agent"));
        if (req.path == "/missing") {
            res.status = 404;
            res.set_content(feed.toStdString(), "text/plain");
            return;
        }
        if (req.path == "/garbage") {
            res.set_content("<html>oops</html>", "text/html");
            return;
        }
        res.set_content(feed.toStdString(), "text/plain");
    });
    ProxyMenuActions menu;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    SubscribeManager &subs = SubscribeManager::shared();
    // Nothing was started on this port, so the connection is refused and the update ends in a
    // request error.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/feed").arg(freePort());
    // The order counts later: last() must be the proper feed and removeFirst() takes the 404 one.
    subs.subscribes << Subscribe::create(base + "/missing", "G", "tok", -1)
                    << Subscribe::create(base + "/garbage", "G", "tok", -1)
                    << Subscribe::create(closed, "G", "tok", -1)
                    << Subscribe::create(base + "/feed", "G", "tok", -1);
    acceptImports = false;
    menu.updateSubscribe();
    // The feed that came with a 404 is a feed like the other one.
    ASSERT_TRUE(testenv::waitUntil([&] { return confirmations.size() == 2; }));
    // A pause after the second confirmation, so that an unexpected third one has time to show up
    // in the checks.
    testenv::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(ServerProfileManager::shared().profiles.isEmpty());
    QStringList sources;
    for (const ImportConfirmation::Request &request : confirmations) {
        sources << request.source;
        EXPECT_EQ(request.added.size(), 2);
    }
    // The answers may come in any order, so the sources are sorted before they are compared.
    sources.sort();
    EXPECT_EQ(sources, (QStringList{base + "/feed", base + "/missing"}));
    EXPECT_EQ(token, QByteArray("tok"));
    // Empty versions would let the User-Agent check pass with nothing in their places, so they are
    // ruled out first.
    ASSERT_FALSE(AppInfo::shortVersion().isEmpty());
    ASSERT_FALSE(AppInfo::buildVersion().isEmpty());
    EXPECT_EQ(agent, ("Tarnel " + AppInfo::shortVersion() + " Version " + AppInfo::buildVersion()).toUtf8());
    EXPECT_TRUE(testenv::waitUntil([&] { return noticeTitles().contains(QStringLiteral("请求失败")); }))
        << noticeTitles().join("|").toStdString();
    // The closed port alone counts as a failed request. The 404 gives no such notice, and the
    // garbage page gives the one about a subscription without usable servers.
    EXPECT_EQ(noticeTitles().count(QStringLiteral("请求失败")), 1);
    EXPECT_TRUE(noticeTitles().contains(QStringLiteral("订阅没有可用的服务器")));

    acceptImports = true;
    // Hands the feed text over without a request, so the profiles are there as soon as the call
    // returns. They keep the feed's order, with feed-b second.
    subs.subscribes.last()->handleFeedAnswer(QString::fromUtf8(feed));
    ASSERT_EQ(ServerProfileManager::shared().profiles.size(), 2);
    EXPECT_EQ(ServerProfileManager::shared().profiles.at(1).serverHost, QStringLiteral("feed-b.example"));
    EXPECT_TRUE(menu.serversMenuItem->menu()->actions().size() > 2);
    // Four subscriptions less one: after save the settings must hold three, so a removal reaches
    // the stored list too.
    subs.subscribes.removeFirst();
    subs.save();
    EXPECT_EQ(ProxySettings::shared().subscribes()->size(), 3);
}

} // namespace
