// Whole-road tests: the controller, the real helper and Debian's OpenVPN
// client in a client network namespace, the fake service and an OpenVPN
// server in a service namespace, a router between them (see NetnsLab).
//
// A ConnectionE2E case (the parent, root) builds the topology, starts the
// server and the fake service, and runs this program again inside the client
// namespace ("ip netns exec", which also gives it the namespace's own
// /etc/resolv.conf) with the case ConnectionClientE2E.Run and a scenario file.
// The client side drives the controller headless, checks routes, DNS and
// traffic from inside, and writes what it saw to a result file; the parent
// then checks what reached the service and that nothing is left behind.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

#include "ConnectionTestSupport.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DeploymentSettings.h"
#include "FakeService.h"
#include "HBManager.h"
#include "HelpManager.h"
#include "HelperProcess.h"
#include "Keychain.h"
#include "LogManager.h"
#include "MemoryKeychain.h"
#include "NetnsLab.h"
#include "QVCrypter.h"
#include "SessionDelegate.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "SystemNetwork.h"
#include "TcpRelay.h"
#include "TestEnv.h"
#include "UserDefaults.h"

namespace {

const char *const kUser = "e2e-line-user";
const char *const kPassword = "e2e-line-pass";
const char *const kToken = "e2e-session-token-5f1c";
const QString kRouteMd5 = QString(32, QLatin1Char('e'));

nlohmann::json readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
}

void writeJson(const QString &path, const nlohmann::json &j)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QByteArray::fromStdString(j.dump(2)));
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::string str(const QString &s)
{
    return s.toStdString();
}

QString qstr(const nlohmann::json &j, const char *key)
{
    return j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>()) : QString();
}

// The text with every enciphered payload found in it deciphered with the
// deployment's reply key and appended: what anyone holding that key (every
// client of the deployment) reads back from a log.
QByteArray withDeciphered(const QByteArray &text, const nlohmann::json &settings)
{
    if (!settings.contains("reply_private_key") || !settings["reply_private_key"].is_string())
        return text;
    const QVCrypter crypter(QVCrypter::setPublicKey(
        std::nullopt, QString::fromStdString(settings["reply_private_key"].get<std::string>())));
    QByteArray out = text;
    static const QRegularExpression hexRun(QStringLiteral("[0-9a-fA-F]{64,}"));
    for (auto it = hexRun.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
        if (const auto plain = crypter.decryptPayloadBytes(it.next().captured()))
            out += '\n' + *plain;
    }
    return out;
}

// Every credential of a run whose text appears in text, by name; enciphered
// payloads in text are read as their plain text too.
QStringList secretsIn(const QByteArray &text, const std::map<std::string, QString> &secrets,
                      const nlohmann::json &settings)
{
    const QByteArray all = withDeciphered(text, settings);
    QStringList found;
    for (const auto &[name, value] : secrets)
        if (!value.isEmpty() && all.contains(value.toUtf8()))
            found << QString::fromStdString(name);
    return found;
}

// The lines of a key file worth finding alone (a PEM body line, a hex line of
// a static key), so that a key logged in pieces is found too.
void addKeyLines(std::map<std::string, QString> &secrets, const std::string &name, const QString &keyText)
{
    int n = 0;
    for (const QString &l : keyText.split(QLatin1Char('\n'))) {
        const QString line = l.trimmed();
        if (line.size() >= 16 && !line.startsWith(QLatin1Char('#')) && !line.startsWith(QLatin1String("-----")))
            secrets[name + " line " + std::to_string(++n)] = line;
    }
}

// The credentials the client holds in a run: the line's user name and
// password, the session token, the reply-decryption private key, every line
// of the tls-auth static key and the client's own private key.
std::map<std::string, QString> runSecrets(const nlohmann::json &settings, const QString &keyPairPrivate)
{
    std::map<std::string, QString> secrets{
        {"line user name", QString::fromLatin1(kUser)},
        {"line password", QString::fromLatin1(kPassword)},
        {"session token", QString::fromLatin1(kToken)},
        {"key pair private key", keyPairPrivate},
    };
    if (settings.contains("reply_private_key")) {
        const QString replyKey = QString::fromStdString(settings["reply_private_key"].get<std::string>());
        secrets["reply private key"] = replyKey;
        addKeyLines(secrets, "reply private key", replyKey);
    }
    const QString staticKey = QString::fromStdString(settings.value(SettingKey::OpenVpnTlsAuth, std::string()));
    secrets["tls-auth key"] = staticKey.trimmed();
    addKeyLines(secrets, "tls-auth key", staticKey);
    const QString ca = QString::fromStdString(settings.value(SettingKey::OpenVpnCa, std::string()));
    Q_UNUSED(ca); // the CA certificate is public
    return secrets;
}

// --- the client side ------------------------------------------------------------

// The signed-in user of a run, as the account subsystem would register it.
class E2ESession : public SessionDelegate
{
public:
    QString sessionToken() const override { return QString::fromLatin1(kToken); }
    void handleTokenInvalid(const QString &) override {}
};

// Records every helper run the controller makes and passes it on.
class RecordingHelper : public HelperTool
{
public:
    explicit RecordingHelper(std::shared_ptr<HelperTool> inner) : m_inner(std::move(inner)) {}
    QString path() const override { return m_inner->path(); }
    HelperRun run(const QStringList &arguments, const std::optional<QByteArray> &input) override
    {
        record(arguments);
        return m_inner->run(arguments, input);
    }
    std::shared_ptr<RunnerOutput> startRunner(const QStringList &arguments, RunnerSink sink) override
    {
        record(arguments);
        return m_inner->startRunner(arguments, std::move(sink));
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    void record(const QStringList &arguments)
    {
        QStringList shown;
        for (const QString &a : arguments)
            shown << (a.isEmpty() ? QStringLiteral("''") : a);
        QMutexLocker lock(&m_mutex);
        m_lines << shown.join(QLatin1Char(' '));
    }
    std::shared_ptr<HelperTool> m_inner;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

HelperRun sh(const QStringList &argv)
{
    return HelperProcess::runTask(argv.front(), argv.mid(1));
}

QString ipOut(const QStringList &args)
{
    return sh(QStringList{QStringLiteral("/usr/sbin/ip")} + args).output.join(QLatin1Char('\n'));
}

QString mainRoutes()
{
    return ipOut({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"),
                  QStringLiteral("main")});
}

QString routeTo(const QString &address)
{
    return ipOut({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("get"), address});
}

bool tunnelExists()
{
    return QFileInfo::exists(QStringLiteral("/sys/class/net/tun0"));
}

qint64 tunPackets(const char *direction)
{
    return fileBytes(QStringLiteral("/sys/class/net/tun0/statistics/%1_packets").arg(QLatin1String(direction)))
        .trimmed()
        .toLongLong();
}

bool waitFor(const std::function<bool()> &pred, int ms)
{
    return testenv::waitUntil(pred, ms);
}

// One client run: the controller and the heartbeat over the real helper.
class ClientSide
{
public:
    explicit ClientSide(const nlohmann::json &scenario) : m_scenario(scenario)
    {
        LogManager::shared(); // the client's log files, as the application sets them up
        Keychain::setBackend(std::make_shared<MemoryKeychain>());
        SessionDelegate::setShared(&m_session);
        DeploymentSettings::shared().setValues(scenario["settings"]);
        if (scenario.contains("routeFile"))
            conntest::writeRouteFile(kRouteMd5, QByteArray::fromStdString(scenario["routeFile"].get<std::string>()));
        m_store = std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(),
                                               UserDefaults::atPath(testenv::scratchDir() + QStringLiteral("/store.json")),
                                               true, QStringLiteral("com.velto.e2e"));
        m_helper = std::make_shared<RecordingHelper>(std::make_shared<HelperProcess>(QStringLiteral(VELTO_E2E_HELPER)));
        HelpManager::Dependencies deps;
        deps.helper = m_helper;
        deps.store = m_store.get();
        deps.timings.routeStepMs = scenario["routeStepMs"].get<qint64>();
        deps.timings.onStepMs = scenario["onStepMs"].get<qint64>();
        deps.authPath = qstr(scenario, "runtimeDir") + QStringLiteral("/a.dat");
        manager = std::make_unique<HelpManager>(deps);
        hb = std::make_unique<HBManager>();
        hb->setStatusSource([this] { return manager->vpnStatus(); });
        hb->setFirstDelayMs(scenario["hbFirstMs"].get<qint64>());
        const double pingTime = scenario["pingTime"].get<double>();
        hb->setPingTimeSource([pingTime] { return pingTime; });
        hb->setMessagePresenter([this](const QString &m) { hbMessages << m; });
        QObject::connect(hb.get(), &HBManager::pingAnswered, &m_context, [this](bool ok) { pings += ok ? 1 : 0; });
        // What the main window does: the heartbeat's stop broadcast stops the tunnel.
        NotificationCenter::defaultCenter().addObserver(NotificationName::stopForHB(), &m_context,
                                                        [this](const Notification &) { manager->stop(); });
        QObject::connect(manager.get(), &HelpManager::vpnStatusChanged, &m_context, [this](VPNStatus s) {
            statuses << vpnStatusName(s);
            if (s == VPNStatus::on && connectToOnMs < 0)
                connectToOnMs = m_clock.elapsed();
        });
        QObject::connect(manager.get(), &HelpManager::connectFailed, &m_context, [this](const QString &m) { failures << m; });
        QObject::connect(manager.get(), &HelpManager::runnerReportedUp, &m_context,
                         [this] { runnerUpMs = m_clock.elapsed(); });
        QObject::connect(manager.get(), &HelpManager::networkSwitched, &m_context,
                         [this] { switchedMs = m_clock.elapsed(); });
        baselineRoutes = mainRoutes();
        baselineResolv = fileBytes(QStringLiteral("/etc/resolv.conf"));
    }

    ~ClientSide()
    {
        NotificationCenter::defaultCenter().removeObservers(&m_context);
        hb.reset();
        manager.reset();
        SessionDelegate::setShared(nullptr);
        Keychain::setBackend(nullptr);
    }

    WayModel way() const { return mapObject<WayModel>(m_scenario["line"]).value_or(WayModel{}); }

    // What the main window does: the controller, then the heartbeat for the
    // same line. heartbeatWhenOn: the heartbeat starts when the state turns
    // on instead, so that its first answer never meets a tunnel still coming up.
    void connect(const WayModel &line, bool heartbeatWhenOn = false)
    {
        GameZoneModel zone;
        zone.game_zone_id = 31;
        m_clock.start();
        manager->setWayModel(line);
        manager->start();
        if (!heartbeatWhenOn) {
            hb->start(line, zone);
            return;
        }
        QObject::connect(manager.get(), &HelpManager::vpnStatusChanged, &m_context, [this, line, zone](VPNStatus s) {
            if (s == VPNStatus::on)
                hb->start(line, zone);
        });
    }

    bool waitState(VPNStatus s, int ms) { return waitFor([&] { return manager->vpnStatus() == s; }, ms); }
    int stepsMs() const { return int(m_scenario["onStepMs"].get<qint64>()); }

    // The client's log files hold none of the run's credentials.
    void expectNoSecretInTheLogs()
    {
        LogManager::shared().flush();
        const auto secrets = runSecrets(m_scenario["settings"], manager->myKeyModel().privateKey);
        const QDir logs(FileHelper::logDirectory());
        const QStringList files = logs.entryList(QDir::Files);
        EXPECT_FALSE(files.isEmpty()) << str(logs.path());
        for (const QString &name : files) {
            const QStringList found = secretsIn(fileBytes(logs.filePath(name)), secrets, m_scenario["settings"]);
            EXPECT_TRUE(found.isEmpty()) << str(name) << " holds: " << str(found.join(QStringLiteral(", ")));
        }
    }

    // After a stop: routes, resolver file, interface and runtime files as before.
    void expectNothingLeft()
    {
        EXPECT_FALSE(tunnelExists());
        EXPECT_EQ(str(mainRoutes()), str(baselineRoutes));
        EXPECT_EQ(fileBytes(QStringLiteral("/etc/resolv.conf")), baselineResolv);
        const QString runtime = qstr(m_scenario, "runtimeDir");
        for (const char *name : {"c.ovpn", "a.dat", "ovpn.pid", "resolv.saved"})
            EXPECT_FALSE(QFileInfo::exists(runtime + QLatin1Char('/') + QLatin1String(name))) << name;
    }

    nlohmann::json result() const
    {
        nlohmann::json j;
        j["statuses"] = nlohmann::json::array();
        for (const QString &s : statuses)
            j["statuses"].push_back(str(s));
        j["failures"] = nlohmann::json::array();
        for (const QString &s : failures)
            j["failures"].push_back(str(s));
        j["helper"] = nlohmann::json::array();
        for (const QString &s : m_helper->lines())
            j["helper"].push_back(str(s));
        j["connectToOnMs"] = connectToOnMs;
        j["runnerUpMs"] = runnerUpMs;
        j["switchedMs"] = switchedMs;
        j["pings"] = pings;
        j["keyPairPrivate"] = str(manager->myKeyModel().privateKey);
        return j;
    }

    QStringList helperLines() const { return m_helper->lines(); }

    std::unique_ptr<HelpManager> manager;
    std::unique_ptr<HBManager> hb;
    QStringList statuses;
    QStringList failures;
    QStringList hbMessages;
    qint64 connectToOnMs = -1;
    qint64 runnerUpMs = -1;
    qint64 switchedMs = -1;
    int pings = 0;
    QString baselineRoutes;
    QByteArray baselineResolv;

private:
    nlohmann::json m_scenario;
    std::unique_ptr<CryptStore> m_store;
    std::shared_ptr<RecordingHelper> m_helper;
    QElapsedTimer m_clock;
    QObject m_context;
    E2ESession m_session;
};

void reportTimes(const ClientSide &c)
{
    printf("connect-to-on: %lld ms (runner up at %lld ms, routes and DNS switched at %lld ms)\n",
           static_cast<long long>(c.connectToOnMs), static_cast<long long>(c.runnerUpMs),
           static_cast<long long>(c.switchedMs));
    fflush(stdout);
}

void expectTrafficThroughTunnel()
{
    const qint64 before = tunPackets("tx");
    const HelperRun ping = sh({QStringLiteral("/usr/bin/ping"), QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("2"),
                               QStringLiteral("-i"), QStringLiteral("0.2"), QStringLiteral("-W"), QStringLiteral("2"),
                               QString::fromLatin1(NetnsLab::kServiceAddress)});
    const QString shown = ping.output.join(QLatin1Char('\n'));
    EXPECT_TRUE(ping.ok()) << str(shown);
    // Every echo request ping sent went into the tunnel.
    static const QRegularExpression sent(QStringLiteral("(\\d+) packets transmitted"));
    const auto m = sent.match(shown);
    ASSERT_TRUE(m.hasMatch()) << str(shown);
    EXPECT_GE(m.captured(1).toInt(), 1);
    EXPECT_GE(tunPackets("tx") - before, m.captured(1).toInt());
}

void runConnected(ClientSide &c, const nlohmann::json &scenario, bool black, bool heartbeatWhenOn = false)
{
    const QString c0 = qstr(scenario, "clientInterface");
    c.connect(c.way(), heartbeatWhenOn);
    ASSERT_TRUE(c.waitState(VPNStatus::on, c.stepsMs() + 30000))
        << str(c.statuses.join(QLatin1Char(','))) << " " << str(c.failures.join(QLatin1Char(',')));
    reportTimes(c);
    const QString routes = mainRoutes();
    // The entrance stays on the old gateway.
    EXPECT_TRUE(routeTo(QString::fromLatin1(NetnsLab::kEntrance)).contains(QStringLiteral("via 192.0.2.1 dev ") + c0))
        << str(routeTo(QString::fromLatin1(NetnsLab::kEntrance)));
    EXPECT_TRUE(routes.contains(QStringLiteral("198.51.100.10 via 192.0.2.1 dev ") + c0)) << str(routes);
    if (black) {
        EXPECT_TRUE(routes.contains(QStringLiteral("default dev tun0"))) << str(routes);
        EXPECT_FALSE(routes.contains(QStringLiteral("default via 192.0.2.1"))) << str(routes);
        EXPECT_TRUE(routeTo(QStringLiteral("198.51.100.30")).contains(QStringLiteral("dev tun0")));
        EXPECT_TRUE(routeTo(QStringLiteral("198.51.100.130")).contains(QStringLiteral("via 192.0.2.1 dev ") + c0));
    } else {
        EXPECT_TRUE(routes.contains(QStringLiteral("default via 192.0.2.1 dev ") + c0)) << str(routes);
        EXPECT_FALSE(routes.contains(QStringLiteral("default dev tun0"))) << str(routes);
        // The line's route into the tunnel, as the helper adds it: on the
        // tunnel's own link, with the helper's protocol number.
        EXPECT_TRUE(routes.contains(QStringLiteral("198.51.100.0/24 dev tun0 proto ")
                                    + QString::fromLatin1(zkhelper::kOwnRouteProtocol)))
            << str(routes);
    }
    EXPECT_TRUE(routeTo(QString::fromLatin1(NetnsLab::kServiceAddress)).contains(QStringLiteral("dev tun0")));
    const QString tunAddresses = ipOut({QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"),
                                        QStringLiteral("show"), QStringLiteral("dev"), QStringLiteral("tun0")});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\binet ") + QRegularExpression::escape(qstr(scenario, "tunnelAddress"))
                                   + QStringLiteral("[/ ]"))
                    .match(tunAddresses)
                    .hasMatch())
        << str(tunAddresses);
    const QByteArray resolv = fileBytes(QStringLiteral("/etc/resolv.conf"));
    EXPECT_TRUE(resolv.contains("nameserver 8.8.8.8") && resolv.contains("nameserver 8.8.4.4")) << resolv.toStdString();
    expectTrafficThroughTunnel();
}

} // namespace

TEST(ConnectionClientE2E, Run)
{
    const QString scenarioPath = qEnvironmentVariable("VELTO_E2E_SCENARIO");
    if (scenarioPath.isEmpty())
        GTEST_SKIP() << "the client side of a whole-road test (started by ConnectionE2E inside its namespace)";
    const nlohmann::json scenario = readJson(scenarioPath);
    ASSERT_TRUE(scenario.is_object());
    const std::string name = scenario["name"].get<std::string>();
    ClientSide c(scenario);

    if (name == "whitelist" || name == "blacklist") {
        const bool black = name == "blacklist";
        runConnected(c, scenario, black);
        // The heartbeat and its start report went out through the tunnel.
        EXPECT_TRUE(waitFor([&] { return c.pings >= scenario["expectPings"].get<int>(); }, 60000)) << c.pings;
        c.manager->stop();
        ASSERT_TRUE(c.waitState(VPNStatus::off, 30000));
        c.expectNothingLeft();
        EXPECT_EQ(c.statuses, (QStringList{"connecting", "on", "disconnecting", "off"}));
        EXPECT_TRUE(c.failures.isEmpty()) << str(c.failures.join(QLatin1Char(',')));
        const QStringList helper = c.helperLines();
        const QStringList expected =
            black ? QStringList{"ovConfig", "ovStart", "runCommand delete -net 0.0.0.0",
                                "runCommand add -net 0.0.0.0 " + qstr(scenario, "tunnelAddress") + " 0.0.0.0", "setDNS",
                                "ovStop tun0 down", "runCommand delete 0.0.0.0", "runCommand add default 192.0.2.1",
                                "deleteDNS"}
                  : QStringList{"ovConfig", "ovStart", "setDNS", "ovStop tun0 down", "deleteDNS"};
        EXPECT_EQ(helper, expected);
    } else if (name == "heartbeat-error") {
        runConnected(c, scenario, false, true);
        // The service answers the first ping with an error: stop broadcast, stop, off.
        ASSERT_TRUE(c.waitState(VPNStatus::off, 60000)) << str(c.statuses.join(QLatin1Char(',')));
        EXPECT_EQ(c.hbMessages, QStringList{QString::fromStdString(scenario["hbMessage"].get<std::string>())});
        EXPECT_FALSE(c.hb->needHB());
        c.expectNothingLeft();
        EXPECT_EQ(c.statuses, (QStringList{"connecting", "on", "disconnecting", "off"}));
    } else if (name == "wrong-password") {
        c.connect(c.way());
        ASSERT_TRUE(c.waitState(VPNStatus::off, c.stepsMs() + 30000));
        EXPECT_FALSE(c.statuses.contains(QStringLiteral("on")));
        EXPECT_EQ(c.failures, QStringList{HelpManager::authFailedMessage()});
        EXPECT_EQ(c.helperLines(), (QStringList{"ovConfig", "ovStart", "ovStop '' down"}));
        c.expectNothingLeft();
    } else if (name == "injected") {
        const struct
        {
            const char *what;
            std::function<void(WayModel &)> change;
        } cases[] = {
            {"entrance", [](WayModel &w) {
                 w.route_md5.clear();
                 w.ip = QStringLiteral("198.51.100.10\nscript-security 2\nup /bin/sh");
             }},
            {"port", [](WayModel &w) {
                 w.route_md5.clear();
                 w.port = QStringLiteral("1194\nplugin /tmp/x.so");
             }},
            {"user", [](WayModel &w) {
                 w.route_md5.clear();
                 w.username = QStringLiteral("line-user\nextra");
             }},
            {"route file", [](WayModel &w) { w.route_md5 = kRouteMd5; }},
        };
        for (const auto &k : cases) {
            SCOPED_TRACE(k.what);
            c.statuses.clear();
            c.failures.clear();
            WayModel w = c.way();
            k.change(w);
            c.connect(w);
            ASSERT_TRUE(waitFor([&] { return c.statuses.contains(QStringLiteral("off")); }, 30000));
            EXPECT_EQ(c.failures, QStringList{HelpManager::badLineMessage()});
        }
        EXPECT_TRUE(c.helperLines().isEmpty()) << str(c.helperLines().join(QLatin1Char('|')));
        c.expectNothingLeft();
    } else if (name == "unusable-entrance") {
        // Entrances the helper would refuse a route to: a reserved address
        // and one on the client namespace's own network (read from its
        // interfaces). The start ends at once, before any helper run.
        for (const char *ip : {"169.254.1.1", "192.0.2.50"}) {
            SCOPED_TRACE(ip);
            c.statuses.clear();
            c.failures.clear();
            WayModel w = c.way();
            w.ip = QString::fromLatin1(ip);
            c.connect(w);
            ASSERT_TRUE(waitFor([&] { return c.statuses.contains(QStringLiteral("off")); }, 30000));
            EXPECT_EQ(c.statuses, (QStringList{"connecting", "off"}));
            EXPECT_EQ(c.failures, QStringList{HelpManager::unusableAddressMessage()});
        }
        EXPECT_TRUE(c.helperLines().isEmpty()) << str(c.helperLines().join(QLatin1Char('|')));
        c.expectNothingLeft();
    } else if (name == "stop-while-connecting") {
        // The line's port has no server: the runner keeps trying and the
        // tunnel never comes up; the user stops while connecting.
        WayModel w = c.way();
        w.port = QStringLiteral("1195");
        c.connect(w);
        ASSERT_TRUE(waitFor([&] { return c.helperLines().contains(QStringLiteral("ovStart")); }, 30000));
        ASSERT_EQ(c.manager->vpnStatus(), VPNStatus::connecting);
        c.manager->stop();
        ASSERT_TRUE(c.waitState(VPNStatus::off, 30000));
        EXPECT_EQ(c.statuses, (QStringList{"connecting", "disconnecting", "off"}));
        EXPECT_TRUE(c.failures.isEmpty());
        EXPECT_EQ(c.helperLines(), (QStringList{"ovConfig", "ovStart", "ovStop '' down"}));
        c.expectNothingLeft();
    } else {
        FAIL() << "unknown scenario " << name;
    }
    c.expectNoSecretInTheLogs();
    writeJson(QString::fromStdString(scenario["resultPath"].get<std::string>()), c.result());
}

// --- the parent side -------------------------------------------------------------

class ConnectionE2E : public ::testing::Test
{
protected:
    // The server's topology, and the client's address in it.
    virtual QString topology() const { return QStringLiteral("subnet"); }
    virtual QString tunnelAddress() const { return QStringLiteral("10.8.0.2"); }

    struct Snapshot
    {
        QByteArray bytes;
        ino_t inode = 0;
        mode_t mode = 0;
        bool operator==(const Snapshot &) const = default;
    };
    static Snapshot snapshot(const char *path)
    {
        Snapshot s;
        struct stat st {};
        if (::lstat(path, &st) == 0) {
            s.inode = st.st_ino;
            s.mode = st.st_mode;
        }
        s.bytes = fileBytes(QString::fromLatin1(path));
        return s;
    }

    void SetUp() override
    {
        if (!testenv::isRoot())
            GTEST_SKIP() << "needs root";
        for (const char *tool : {"/usr/sbin/openvpn", "/usr/bin/openssl", "/usr/bin/ping", "/usr/sbin/ip"})
            if (!QFileInfo::exists(QLatin1String(tool)))
                GTEST_SKIP() << tool << " is not installed";
        NetnsLab::sweepStale();
        m_hostResolv = snapshot("/etc/resolv.conf");
        lab = std::make_unique<NetnsLab>(NetnsLab::tagForThisProcess());
        QString why;
        ASSERT_TRUE(lab->create(&why)) << str(why);
        m_folder = testenv::scratchDir() + QStringLiteral("/pki");
        ASSERT_TRUE(lab->makeCertificates(m_folder, &why)) << str(why);
        ASSERT_TRUE(lab->startServer(m_folder, QString::fromLatin1(kUser), QString::fromLatin1(kPassword), topology(), &why))
            << str(why);

        service = std::make_unique<FakeService>();
        bool started = false;
        std::string relayWhy;
        lab->inService([&] {
            started = service->start()
                && relay.start(NetnsLab::kServiceAddress, NetnsLab::kServicePort, service->port(), &relayWhy);
        });
        ASSERT_TRUE(started) << relayWhy;
        for (const char *path : {"mac/member/PingLink", "mac/server/Start", "mac/Report/ErrorLog"})
            service->route(path, FakeService::Reply::ok(nlohmann::json::object()));
    }

    void TearDown() override
    {
        relay.stop();
        if (service)
            service->stop();
        if (lab) {
            const QString client = lab->client();
            lab.reset(); // namespaces, processes, /etc/netns/<client>, runtime folder
            EXPECT_FALSE(NetnsLab::run({"/usr/sbin/ip", "netns", "list"}).output.join(QLatin1Char(' ')).contains(client));
            EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/netns/") + client));
        }
        if (testenv::isRoot() && !m_hostResolv.bytes.isNull()) {
            EXPECT_TRUE(snapshot("/etc/resolv.conf") == m_hostResolv) << "the host's resolv.conf changed";
        }
    }

    // The client's own steps: the route step at the latest 8 s and the on
    // step at the latest 10 s after the start (both come as soon as the
    // tunnel is up and switched).
    nlohmann::json scenario(const std::string &name)
    {
        nlohmann::json settings = service->clientSettings(
            {QStringLiteral("http://%1:%2").arg(QLatin1String(NetnsLab::kServiceAddress)).arg(NetnsLab::kServicePort)});
        settings[SettingKey::OpenVpnCa] = str(lab->caPem());
        settings[SettingKey::OpenVpnTlsAuth] = str(lab->staticKey());
        WayModel way = conntest::line(kRouteMd5);
        way.ip = QString::fromLatin1(NetnsLab::kEntrance);
        way.username = QString::fromLatin1(kUser);
        way.password = QString::fromLatin1(kPassword);
        return {
            {"name", name},
            {"settings", settings},
            {"line", toJson(way)},
            {"routeFile", "198.51.100.0 mask 255.255.255.0\n"},
            {"routeStepMs", 8000},
            {"onStepMs", 10000},
            {"hbFirstMs", 2500},
            {"tunnelAddress", str(tunnelAddress())},
            {"pingTime", 1.0},
            {"expectPings", 2},
            {"runtimeDir", str(lab->runtimeDir())},
            {"clientInterface", str(lab->clientInterface())},
            {"resultPath", str(testenv::scratchDir() + QStringLiteral("/result-") + QString::fromStdString(name) + ".json")},
        };
    }

    // Runs the client side in the client namespace; its checks decide its exit status.
    nlohmann::json runClient(const nlohmann::json &s)
    {
        const QString path = testenv::scratchDir() + QStringLiteral("/scenario.json");
        writeJson(path, s);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTO_E2E_SCENARIO"), path);
        env.insert(QStringLiteral("VELTO_E2E_RUNTIME_DIR"), lab->runtimeDir());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("/usr/sbin/ip"),
                    {QStringLiteral("netns"), QStringLiteral("exec"), lab->client(), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=ConnectionClientE2E.Run"), QStringLiteral("--gtest_color=no")});
        const bool finished = child.waitForFinished(180000);
        if (!finished)
            child.kill();
        child.waitForFinished(5000);
        const QString output = QString::fromUtf8(child.readAll());
        for (const QString &line : output.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("connect-to-on:")))
                printf("%s\n", line.toUtf8().constData());
        EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
            << "client side failed:\n" << str(output);
        const nlohmann::json result = readJson(QString::fromStdString(s["resultPath"].get<std::string>()));
        // What the client printed holds none of the run's credentials.
        const QString keyPairPrivate = result.is_object() ? qstr(result, "keyPairPrivate") : QString();
        if (result.is_object()) {
            EXPECT_FALSE(keyPairPrivate.isEmpty());
        }
        const QStringList printed = secretsIn(output.toUtf8(), runSecrets(s["settings"], keyPairPrivate), s["settings"]);
        EXPECT_TRUE(printed.isEmpty()) << "the client printed: " << str(printed.join(QStringLiteral(", ")));
        // Nothing of the client is left running in its namespace.
        const HelperRun pids = NetnsLab::run({"/usr/sbin/ip", "netns", "pids", lab->client()});
        EXPECT_TRUE(pids.output.isEmpty()) << str(pids.output.join(QLatin1Char(' ')));
        EXPECT_EQ(fileBytes(lab->clientResolvConf()), QByteArray(NetnsLab::kNamespaceDns));
        return result;
    }

    void expectHeartbeatParameters()
    {
        const auto pings = service->requests("mac/member/PingLink");
        ASSERT_GE(pings.size(), 1u);
        const auto &ping = pings.front();
        EXPECT_TRUE(ping.rejection.empty()) << ping.rejection;
        EXPECT_EQ(ping.params.value("line_id").toString(), QStringLiteral("77"));
        EXPECT_EQ(ping.params.value("entrance_ip").toString(), QString::fromLatin1(NetnsLab::kEntrance));
        EXPECT_EQ(ping.params.value("line_port").toString(), QStringLiteral("1194"));
        EXPECT_EQ(ping.params.value("game_zone_id").toString(), QStringLiteral("31"));
        EXPECT_EQ(ping.params.value("account").toString(), QString::fromLatin1(kUser));
        EXPECT_EQ(ping.params.value("speed").toString(), QStringLiteral("1"));
        EXPECT_EQ(ping.params.value("mode").toString(), QStringLiteral("3"));
        const auto starts = service->requests("mac/server/Start");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_TRUE(starts.front().rejection.empty());
        EXPECT_EQ(starts.front().params.value("mode_type").toString(), QStringLiteral("1"));
        EXPECT_EQ(starts.front().params.value("port").toString(), QStringLiteral("1194"));
        EXPECT_EQ(starts.front().params.value("entrance_id").toString(), QStringLiteral("11"));
    }

    std::unique_ptr<NetnsLab> lab;
    std::unique_ptr<FakeService> service;
    TcpRelay relay;
    QString m_folder;
    Snapshot m_hostResolv;
};

TEST_F(ConnectionE2E, WhiteListLine)
{
    const nlohmann::json result = runClient(scenario("whitelist"));
    expectHeartbeatParameters();
    EXPECT_GE(service->requests("mac/member/PingLink").size(), 2u);
    ASSERT_TRUE(result.is_object());
    EXPECT_GT(result["connectToOnMs"].get<qint64>(), 0);
    // On as soon as the tunnel is up, well before the on step's deadline.
    EXPECT_LT(result["connectToOnMs"].get<qint64>(), 10000);
}

TEST_F(ConnectionE2E, BlackListLine)
{
    nlohmann::json s = scenario("blacklist");
    s["routeFile"] = "[black]\n198.51.100.128 mask 255.255.255.128\n";
    runClient(s);
    expectHeartbeatParameters();
}

TEST_F(ConnectionE2E, HeartbeatErrorStopsTheTunnel)
{
    service->route("mac/member/PingLink", FakeService::Reply::error(4002, "线路已停用"));
    nlohmann::json s = scenario("heartbeat-error");
    s["hbMessage"] = "线路已停用";
    runClient(s);
    ASSERT_TRUE(testenv::waitUntil([&] { return !service->requests("mac/Report/ErrorLog").empty(); }, 10000));
    const auto report = service->requests("mac/Report/ErrorLog").front();
    EXPECT_EQ(report.params.value("error_code").toString(), QStringLiteral("2000"));
    EXPECT_EQ(report.params.value("error_msg").toString(), QStringLiteral("错误码:4002,线路已停用"));
    EXPECT_EQ(service->requests("mac/member/PingLink").size(), 1u);
}

TEST_F(ConnectionE2E, WrongPasswordNeverComesOn)
{
    nlohmann::json s = scenario("wrong-password");
    s["line"]["password"] = "not-the-password";
    runClient(s);
    EXPECT_TRUE(service->requests("mac/member/PingLink").empty());
}

TEST_F(ConnectionE2E, InjectedLineDataRunsNoHelper)
{
    nlohmann::json s = scenario("injected");
    s["routeFile"] = "198.51.100.0 mask 255.255.255.0\nup /bin/sh mask 255.255.255.255\n";
    runClient(s);
    EXPECT_TRUE(service->requests("mac/member/PingLink").empty());
}

TEST_F(ConnectionE2E, RouteLinesTheHelperWouldRefuseAreLeftOut)
{
    // A link-local network and one inside the client's own network: the
    // helper would refuse the whole configuration for either; the line still
    // comes up with the file's other route.
    nlohmann::json s = scenario("whitelist");
    s["routeFile"] = "169.254.0.0 mask 255.255.0.0\n192.0.2.0 mask 255.255.255.128\n198.51.100.0 mask 255.255.255.0\n";
    runClient(s);
    expectHeartbeatParameters();
}

TEST_F(ConnectionE2E, AnUnusableEntranceRunsNoHelper)
{
    runClient(scenario("unusable-entrance"));
    EXPECT_TRUE(service->requests("mac/member/PingLink").empty());
}

TEST_F(ConnectionE2E, StopWhileConnectingLeavesNothingBehind)
{
    nlohmann::json s = scenario("stop-while-connecting");
    s["routeFile"] = "[black]\n198.51.100.128 mask 255.255.255.128\n";
    runClient(s);
}

// A server left at OpenVPN's default topology (net30): the client's address
// comes with a peer address.
class ConnectionNet30E2E : public ConnectionE2E
{
protected:
    QString topology() const override { return QString(); }
    QString tunnelAddress() const override { return QStringLiteral("10.8.0.6"); }
};

TEST_F(ConnectionNet30E2E, WhiteListLine)
{
    const nlohmann::json result = runClient(scenario("whitelist"));
    expectHeartbeatParameters();
    ASSERT_TRUE(result.is_object());
    EXPECT_GT(result["connectToOnMs"].get<qint64>(), 0);
}

TEST_F(ConnectionNet30E2E, BlackListLine)
{
    nlohmann::json s = scenario("blacklist");
    s["routeFile"] = "[black]\n198.51.100.128 mask 255.255.255.128\n";
    runClient(s);
    expectHeartbeatParameters();
}

// The whole-road helper keeps the installed helper's caller check: started by
// any program other than this test program, it refuses to act.
TEST(E2EHelperRoot, RefusesEveryOtherCaller)
{
    if (!testenv::isRoot())
        GTEST_SKIP() << "needs root";
    const HelperRun run = HelperProcess::runTask(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("VELTO_E2E_RUNTIME_DIR=/run/velto-e2e-refused \"$0\" deleteDNS; echo status=$?"),
         QStringLiteral(VELTO_E2E_HELPER)});
    EXPECT_TRUE(run.output.contains(QStringLiteral("status=3"))) << str(run.output.join(QLatin1Char(' ')));
    EXPECT_EQ(run.error, QStringList{QStringLiteral("ZKHelper: not started by the installed client")});
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/run/velto-e2e-refused")));
}
