// A client killed with the proxy on (SIGKILL, as a crash or "kill -9"): the
// proxy client run in a process of its own (the probe) with the real
// system-proxy tool on GLib's keyfile settings backend in the client's home
// and Debian's ss-local and privoxy, then the real client started again on
// the same home and quit.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpServer>

#include <csignal>
#include <memory>
#include <sys/stat.h>

#include "ClientProcess.h"
#include "DesktopProxyKeys.h"
#include "FakeService.h"
#include "TestEnv.h"

namespace {

// The desktop's proxy before the client ever ran: GNOME's keys as (schema
// suffix, key, value in gsettings' own text form), none of them the client's.
const QList<QStringList> kPriorDesktop = {
    {"", "autoconfig-url", "'http://pac.example:8080/proxy.pac'"},
    {".socks", "host", "'socks.example'"},
    {".socks", "port", "1080"},
    {".http", "host", "'web.example'"},
    {".http", "port", "3128"},
    {"", "mode", "'auto'"},
};

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The client told the user a text, in Chinese or in English (its log shows every notice).
bool noticed(ClientProcess &client, const QString &zh, const QString &en)
{
    const QString err = client.standardError();
    return err.contains(QStringLiteral("notice: ") + zh) || err.contains(QStringLiteral("notice: ") + en);
}

// Runs, and has not ended (a zombie has).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

struct Ready
{
    bool on = false;
    qint64 ssLocal = 0;
    qint64 privoxy = 0;
};

class ProxyCrashE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("gsettings").isEmpty() || QStandardPaths::findExecutable("ss-local").isEmpty() ||
            QStandardPaths::findExecutable("privoxy", {"/usr/sbin", "/usr/bin"}).isEmpty())
            GTEST_SKIP() << "needs gsettings, ss-local and privoxy (scripts/install-deps.sh)";
        m_savedBackend = qgetenv("GSETTINGS_BACKEND");
        qputenv("GSETTINGS_BACKEND", "keyfile");
        DemoClient made = DemoClient::make(QStringLiteral("e2e-proxy-"));
        service = std::move(made.service);
        ASSERT_TRUE(made.ok);
        home = made.folder.home;
        settingsPath = made.folder.settingsPath;
        ports = {QString::number(freePort()), QString::number(freePort()), QString::number(freePort())};

        for (const QStringList &key : kPriorDesktop)
            gsettings({"set", "org.gnome.system.proxy" + key[0], key[1], key[2]});
        before = desktop();
        ASSERT_TRUE(before.contains("org.gnome.system.proxy mode = 'auto'")) << before.join('\n').toStdString();
    }
    void TearDown() override
    {
        // Nothing of a test outlives it.
        for (const qint64 pid : agentProcesses())
            ::kill(pid_t(pid), SIGKILL);
        if (service)
            service->stop();
        m_savedBackend.isNull() ? qunsetenv("GSETTINGS_BACKEND") : qputenv("GSETTINGS_BACKEND", m_savedBackend);
    }

    std::unique_ptr<ClientProcess> probe()
    {
        auto process = std::make_unique<ClientProcess>(home, settingsPath);
        process->setProgram(QStringLiteral(VELTO_PROXY_CLIENT_PROBE), ports);
        process->start();
        EXPECT_TRUE(testenv::waitUntil([&] { return process->standardOutput().contains("started"); }, 20000))
            << process->standardError().toStdString();
        return process;
    }
    // One command to the probe, and its answer.
    static Ready command(ClientProcess &probe, const QByteArray &line)
    {
        const qsizetype answered = probe.standardOutput().count(QStringLiteral("ready "));
        probe.writeLine(line);
        EXPECT_TRUE(testenv::waitUntil([&] { return probe.standardOutput().count(QStringLiteral("ready ")) > answered; },
                                       30000))
            << probe.standardError().toStdString();
        const QString out = probe.standardOutput();
        const QStringList fields = out.mid(out.lastIndexOf(QStringLiteral("ready "))).section('\n', 0, 0).split(' ');
        return {fields.value(1) == QLatin1String("on"), fields.value(2).toLongLong(), fields.value(3).toLongLong()};
    }
    // The real client, started on the same home; waits until its window is shown.
    std::unique_ptr<ClientProcess> client()
    {
        auto process = std::make_unique<ClientProcess>(home, settingsPath);
        const QString shown = QStringLiteral("[\"main window shown\"]");
        const qsizetype before = process->logText().count(shown);
        process->start();
        EXPECT_TRUE(testenv::waitUntil([&] { return process->logText().count(shown) > before; }, 30000))
            << process->standardError().toStdString();
        return process;
    }

    QString gsettings(const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment env = ClientProcess(home, settingsPath).environment();
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        process.setProcessEnvironment(env);
        process.start(QStandardPaths::findExecutable("gsettings"), arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    // Every key the client may change, as gsettings prints it.
    QStringList desktop() const
    {
        return desktopProxyKeys([this](const QStringList &arguments) { return gsettings(arguments); });
    }
    QString stateFolder() const { return home + QStringLiteral("/.local/state/velto/"); }
    QString desktopRecord() const { return stateFolder() + QStringLiteral("desktop-proxy.json"); }
    // The local proxies run in the client's agent folder: every process there.
    QList<qint64> agentProcesses() const
    {
        const QString folder = QFileInfo(home + QStringLiteral("/.local/share/velto/proxy")).canonicalFilePath();
        QList<qint64> pids;
        if (folder.isEmpty())
            return pids;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (number && running(pid) && QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget() == folder)
                pids << pid;
        }
        return pids;
    }

    std::unique_ptr<FakeService> service;
    QString home;
    QString settingsPath;
    QStringList ports;
    QStringList before;

private:
    QByteArray m_savedBackend;
};

} // namespace

// Killed twice with the proxy on, the second time after the user switched
// it off again: the local proxies end with each client, the next client's
// own start finds its ports free, and the next start of the real client
// puts the desktop's proxy back as it was before the first run; the quit
// keeps it so.
TEST_F(ProxyCrashE2E, AKilledClientLeavesNeitherItsDesktopProxyNorItsLocalProxies)
{
    auto first = probe();
    const Ready on = command(*first, "on");
    ASSERT_TRUE(on.on);
    ASSERT_TRUE(running(on.ssLocal)) << first->standardError().toStdString();
    ASSERT_TRUE(running(on.privoxy));
    ASSERT_TRUE(desktop().contains("org.gnome.system.proxy mode = 'manual'"));
    // The desktop's own settings are on record, for this user's eyes only.
    EXPECT_TRUE(QFileInfo::exists(desktopRecord()));
    EXPECT_EQ(QFileInfo(desktopRecord()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    ASSERT_TRUE(first->killHard());
    EXPECT_TRUE(testenv::waitUntil([&] { return !running(on.ssLocal) && !running(on.privoxy); }, 5000))
        << "ss-local and privoxy outlived the killed client";

    // The next run switches on with the same ports, and off again.
    auto second = probe();
    const Ready again = command(*second, "on");
    EXPECT_TRUE(running(again.ssLocal)) << second->standardError().toStdString();
    EXPECT_TRUE(running(again.privoxy));
    EXPECT_FALSE(second->standardError().contains("exited at once")) << second->standardError().toStdString();
    const Ready off = command(*second, "off");
    EXPECT_FALSE(off.on);
    EXPECT_TRUE(desktop().contains("org.gnome.system.proxy mode = 'none'"));
    ASSERT_TRUE(second->killHard());

    auto velto = client();
    EXPECT_TRUE(testenv::waitUntil([&] { return !QFileInfo::exists(desktopRecord()); }, 20000))
        << velto->standardError().toStdString();
    EXPECT_EQ(desktop(), before);
    EXPECT_TRUE(velto->terminate());
    EXPECT_EQ(velto->exitCode(), 0);
    EXPECT_EQ(desktop(), before);
    EXPECT_TRUE(agentProcesses().isEmpty());
}

// After a killed run, the next run that switches the proxy on and off and
// quits puts back the desktop of before the first run, not the killed run's
// proxy.
TEST_F(ProxyCrashE2E, TheRunAfterAKilledOneQuitsToTheDesktopOfBeforeTheFirstRun)
{
    auto first = probe();
    ASSERT_TRUE(command(*first, "on").on);
    ASSERT_TRUE(first->killHard());

    auto second = probe();
    ASSERT_TRUE(command(*second, "on").on);
    EXPECT_FALSE(command(*second, "off").on);
    command(*second, "quit");
    EXPECT_TRUE(second->waitForExit(20000));
    EXPECT_EQ(desktop(), before);
    EXPECT_FALSE(QFileInfo::exists(desktopRecord()));

    auto velto = client();
    EXPECT_TRUE(velto->terminate());
    EXPECT_EQ(desktop(), before);
}

// A local proxy that survived its killed client (here a stopped one, which
// holds its SIGTERM until it runs again) is ended by the next start of the
// client, which knows it by its record.
TEST_F(ProxyCrashE2E, ALocalProxyThatOutlivedItsClientIsEndedByTheNextStart)
{
    auto first = probe();
    const Ready on = command(*first, "on");
    ASSERT_TRUE(running(on.ssLocal));
    ASSERT_EQ(::kill(pid_t(on.ssLocal), SIGSTOP), 0);
    ASSERT_TRUE(first->killHard());
    EXPECT_TRUE(testenv::waitUntil([&] { return !running(on.privoxy); }, 5000));
    testenv::waitUntil([] { return false; }, 500);
    ASSERT_TRUE(running(on.ssLocal));

    auto velto = client();
    EXPECT_TRUE(testenv::waitUntil([&] { return !running(on.ssLocal); }, 15000))
        << velto->standardError().toStdString();
    EXPECT_TRUE(testenv::waitUntil([&] { return !QFileInfo::exists(desktopRecord()); }, 15000));
    EXPECT_FALSE(QFileInfo::exists(stateFolder() + "velto-ss-local.pid"));
    EXPECT_FALSE(QFileInfo::exists(stateFolder() + "velto-privoxy.pid"));
    EXPECT_TRUE(velto->terminate());
    EXPECT_EQ(desktop(), before);
}

// A client that still runs keeps its local proxies and its desktop proxy
// when another one starts on the same home; its own quit puts the desktop back.
TEST_F(ProxyCrashE2E, ARunningClientKeepsItsLocalProxiesWhenAnotherStarts)
{
    auto first = probe();
    const Ready on = command(*first, "on");
    ASSERT_TRUE(running(on.ssLocal));
    const QStringList switched = desktop();

    auto velto = client();
    testenv::waitUntil([] { return false; }, 3000);
    EXPECT_TRUE(velto->terminate());
    EXPECT_TRUE(running(on.ssLocal));
    EXPECT_TRUE(running(on.privoxy));
    EXPECT_EQ(desktop(), switched);
    EXPECT_TRUE(QFileInfo::exists(desktopRecord()));

    command(*first, "quit");
    EXPECT_TRUE(first->waitForExit(20000));
    EXPECT_EQ(desktop(), before);
    EXPECT_TRUE(agentProcesses().isEmpty());
}

// After a crash the desktop points at the dead client's local proxy, so
// the user sets it again by hand: the next start leaves the user's settings
// as they are, drops the record of before, and says so.
TEST_F(ProxyCrashE2E, TheNextStartLeavesTheDesktopTheUserSetAfterACrash)
{
    auto first = probe();
    ASSERT_TRUE(command(*first, "on").on);
    ASSERT_TRUE(first->killHard());
    ASSERT_TRUE(QFileInfo::exists(desktopRecord()));
    gsettings({"set", "org.gnome.system.proxy", "autoconfig-url", "'http://10.0.0.9/new.pac'"});
    gsettings({"set", "org.gnome.system.proxy", "mode", "'auto'"});
    const QStringList repaired = desktop();

    auto velto = client();
    EXPECT_TRUE(testenv::waitUntil([&] { return !QFileInfo::exists(desktopRecord()); }, 20000))
        << velto->standardError().toStdString();
    EXPECT_TRUE(testenv::waitUntil([&] { return noticed(*velto, "桌面代理保持您设定的样子。", "The desktop proxy was left as you set it."); }, 5000))
        << velto->standardError().toStdString();
    EXPECT_EQ(desktop(), repaired);
    EXPECT_TRUE(velto->terminate());
    EXPECT_EQ(desktop(), repaired);
}

// A record that is not whole (here one without its client and without what
// it set) changes nothing: it is set aside, the desktop stays as it is and
// the user is told.
TEST_F(ProxyCrashE2E, ADamagedRecordLeavesTheDesktopAsItIsWithANotice)
{
    gsettings({"set", "org.gnome.system.proxy", "mode", "'manual'"});
    const QStringList left = desktop();
    QDir().mkpath(stateFolder());
    QSaveFile record(desktopRecord());
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QJsonDocument(QJsonObject{{"state", "{}"}}).toJson());
    ASSERT_TRUE(record.commit());

    auto velto = client();
    EXPECT_TRUE(testenv::waitUntil([&] { return QFileInfo::exists(desktopRecord() + ".unreadable"); }, 20000))
        << velto->standardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(desktopRecord()));
    EXPECT_TRUE(testenv::waitUntil([&] { return noticed(*velto, "未使用代理客户端的一份记录。", "A proxy client record was not used."); }, 5000))
        << velto->standardError().toStdString();
    EXPECT_EQ(desktop(), left);
    EXPECT_TRUE(velto->terminate());
    EXPECT_EQ(desktop(), left);
}

// A killed client's record whose settings of before are unknown (the tool
// could not read them): while the desktop shows that client's proxy, it is
// switched off, and the user is told.
TEST_F(ProxyCrashE2E, ALeftoverThatCannotBePutBackSwitchesTheProxyOffWithANotice)
{
    auto first = probe();
    ASSERT_TRUE(command(*first, "on").on);
    ASSERT_TRUE(first->killHard());
    QFile file(desktopRecord());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject left = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    ASSERT_TRUE(left.contains("set"));
    left.remove("state");
    QSaveFile record(desktopRecord());
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QJsonDocument(left).toJson());
    ASSERT_TRUE(record.commit());

    auto velto = client();
    EXPECT_TRUE(testenv::waitUntil([&] { return !QFileInfo::exists(desktopRecord()); }, 20000));
    EXPECT_TRUE(desktop().contains("org.gnome.system.proxy mode = 'none'"));
    EXPECT_TRUE(testenv::waitUntil([&] { return noticed(*velto, "无法将桌面代理设置恢复原样。", "The desktop proxy could not be put back as it was."); },
                                   5000))
        << velto->standardError().toStdString();
    EXPECT_TRUE(velto->terminate());
}

// FIFOs in the records' places (which a plain read waits on for a writer
// forever): the real client starts, sets them aside, leaves the desktop as
// it is and still ends on SIGTERM.
TEST_F(ProxyCrashE2E, FifosInTheRecordsPlacesNeitherHoldTheClientNorChangeTheDesktop)
{
    QDir().mkpath(stateFolder());
    const QStringList records = {desktopRecord(), stateFolder() + "velto-ss-local.pid", stateFolder() + "velto-privoxy.pid"};
    for (const QString &record : records)
        ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);

    auto velto = client();
    for (const QString &record : records)
        EXPECT_TRUE(testenv::waitUntil([&] { return QFileInfo::exists(record + ".unreadable"); }, 20000))
            << record.toStdString() << velto->standardError().toStdString();
    EXPECT_TRUE(velto->terminate());
    EXPECT_EQ(velto->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(velto->exitCode(), 0);
    EXPECT_EQ(desktop(), before);
    for (const QString &record : records)
        EXPECT_FALSE(QFileInfo::exists(record));
}
