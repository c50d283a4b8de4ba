// What a killed client leaves, and what the next start may end of it: the
// records of the local proxies name one process exactly, and only that
// process of this user, started by a client that no longer runs, is ended.
// The desktop's state is on record before the first change.

#include "ProxyTestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
#include <unistd.h>

#include "AgentControl.h"
#include "AtomicFile.h"
#include "ProcessIdentity.h"
#include "ProxyPaths.h"

namespace {

// Runs, and has not ended (a zombie has).
bool running(qint64 pid) { return ProcessIdentity::of(pid).has_value(); }

// A program of this test that runs on its own (its parent is gone), as a
// local proxy left by a killed client does.
qint64 startOrphan(const QString &program, const QStringList &arguments, const QString &folder)
{
    qint64 pid = 0;
    EXPECT_TRUE(QProcess::startDetached(program, arguments, folder, &pid));
    EXPECT_TRUE(testenv::waitUntil([&] {
        const auto identity = ProcessIdentity::of(pid);
        return identity && identity->exe == QFileInfo(program).canonicalFilePath() &&
               identity->commandLine == QStringList{program} + arguments;
    }));
    return pid;
}

// A client that has ended: what /proc said of a process before it ended.
ProcessIdentity endedClient()
{
    QProcess process;
    process.start(QStandardPaths::findExecutable("sleep"), {"30"});
    EXPECT_TRUE(process.waitForStarted());
    const ProcessIdentity identity = ProcessIdentity::of(process.processId()).value_or(ProcessIdentity{});
    process.kill();
    process.waitForFinished();
    return identity;
}

void writeRecord(const QString &label, const ProcessIdentity &process, const ProcessIdentity &client)
{
    const QJsonObject record{{"label", label}, {"process", process.toJson()}, {"client", client.toJson()}};
    ASSERT_TRUE(AtomicFile::write(ProxyPaths::agentRecord(label), QJsonDocument(record).toJson()));
}

class ProxyLeftovers : public ProxyFixture
{
protected:
    void TearDown() override
    {
        for (const qint64 pid : started)
            if (running(pid))
                ::kill(pid_t(pid), SIGKILL);
        ProxyConfHelper::setToolPath(QString());
        qunsetenv("GSETTINGS_BACKEND");
        ProxyFixture::TearDown();
    }
    QList<qint64> started;
};

} // namespace

TEST_F(ProxyLeftovers, OnlyTheRecordedProcessOfThisUserLeftByAnEndedClientIsEnded)
{
    const QString sleep = QFileInfo(QStandardPaths::findExecutable("sleep")).canonicalFilePath();
    const QString folder = ProxyPaths::agentFolder();
    QDir().mkpath(folder);
    const ProcessIdentity ended = endedClient();
    ASSERT_GT(ended.pid, 0);
    ASSERT_FALSE(ended.isRunning());

    struct Row
    {
        const char *name;
        std::function<void(ProcessIdentity &record, ProcessIdentity &client, QString &program)> change = {};
        bool rootOnly = false;
        bool ends = false;
        bool recordStays = false;
    };
    const Row rows[] = {
        {"left by a client that has ended", {}, false, true},
        {"its client still runs", [](ProcessIdentity &, ProcessIdentity &client, QString &) { client = ProcessIdentity::self(); },
         false, false, true},
        {"the pid now names a process that started later",
         [](ProcessIdentity &record, ProcessIdentity &, QString &) { record.startTime -= 100; }},
        {"the pid now names another command line",
         [](ProcessIdentity &record, ProcessIdentity &, QString &) { record.commandLine.last() = "600"; }},
        {"the pid now runs in another folder",
         [](ProcessIdentity &record, ProcessIdentity &, QString &) { record.workingDirectory = "/"; }},
        {"the record names another program than the label's",
         [](ProcessIdentity &, ProcessIdentity &, QString &program) { program = QStandardPaths::findExecutable("ss-local"); }},
        {"another user's process", {}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.rootOnly && ::geteuid() != 0)
            continue; // only root can start another user's process here
        qint64 pid = 0;
        std::unique_ptr<QProcess> other;
        if (row.rootOnly) {
            other = std::make_unique<QProcess>();
            other->setProgram(sleep);
            other->setArguments({"300"});
            other->setWorkingDirectory("/");
            other->setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(1);
            });
            other->start();
            ASSERT_TRUE(other->waitForStarted());
            pid = other->processId();
            ASSERT_TRUE(testenv::waitUntil([&] {
                const auto identity = ProcessIdentity::of(pid);
                return identity && identity->uid == 65534 && identity->commandLine == QStringList{sleep, "300"};
            }));
        } else {
            pid = startOrphan(sleep, {"300"}, folder);
        }
        started << pid;
        ProcessIdentity record = *ProcessIdentity::of(pid);
        ProcessIdentity client = ended;
        QString program = sleep;
        if (row.change)
            row.change(record, client, program);
        writeRecord("velto-ss-local", record, client);

        EXPECT_TRUE(AgentControl::endLeftover("velto-ss-local", program));
        EXPECT_EQ(!running(pid), row.ends);
        EXPECT_EQ(QFileInfo::exists(ProxyPaths::agentRecord("velto-ss-local")), row.recordStays);
        if (running(pid))
            ::kill(pid_t(pid), SIGKILL);
        if (other)
            other->waitForFinished();
        QFile::remove(ProxyPaths::agentRecord("velto-ss-local"));
    }
}

// The supervisor's programs: on record while they run (this client as their
// client, only this user able to read it), off record once stopped.
TEST_F(ProxyLeftovers, TheSupervisorRecordsWhatItStartsUntilItStops)
{
    const QString sleep = QFileInfo(QStandardPaths::findExecutable("sleep")).canonicalFilePath();
    AgentControl &control = AgentControl::shared();
    control.setBackend(AgentControl::Backend::supervisor);
    AgentProgram agent;
    agent.label = QStringLiteral("velto-test-agent");
    agent.program = sleep;
    agent.arguments = {"300"};
    agent.workingDirectory = home();
    agent.logPath = home() + "/agent.log";
    ASSERT_TRUE(control.start(agent));
    const qint64 pid = control.processId(agent.label);
    started << pid;
    QFile record(ProxyPaths::agentRecord(agent.label));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    const QJsonObject o = QJsonDocument::fromJson(record.readAll()).object();
    const auto process = ProcessIdentity::fromJson(o.value("process").toObject());
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->isSameProcess(*ProcessIdentity::of(pid)))
        << QJsonDocument(process->toJson()).toJson().toStdString()
        << QJsonDocument(ProcessIdentity::of(pid)->toJson()).toJson().toStdString();
    EXPECT_EQ(process->exe, sleep);
    EXPECT_TRUE(ProcessIdentity::fromJson(o.value("client").toObject())->isSameProcess(ProcessIdentity::self()));
    // A start while it runs is this client's own: nothing is ended.
    EXPECT_TRUE(AgentControl::endLeftover(agent.label, sleep));
    EXPECT_TRUE(running(pid));

    ASSERT_TRUE(control.stop(agent.label));
    EXPECT_FALSE(running(pid));
    EXPECT_FALSE(QFileInfo::exists(ProxyPaths::agentRecord(agent.label)));
}

// The desktop's settings go on record before the first change, readable by
// this user alone, and the record goes once they are back.
TEST_F(ProxyLeftovers, TheDesktopIsOnRecordBeforeTheFirstChangeAndOffRecordOnceBack)
{
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        GTEST_SKIP() << "needs gsettings";
    qputenv("GSETTINGS_BACKEND", "keyfile");
    const QString record = ProxyPaths::desktopProxyRecord();
    // The real tool, noting at each change whether the record was there.
    const QString tool = home() + "/tool";
    QFile script(tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n"
                                "if [ \"$1\" = --mode ]; then [ -f '%1' ] && echo \"$2 on record\" >> '%2.calls' || "
                                "echo \"$2 not on record\" >> '%2.calls'; fi\n"
                                "exec '%3' \"$@\"\n")
                     .arg(record, tool, QStringLiteral(VELTO_PROXY_CONF_TOOL))
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ProxyConfHelper::setToolPath(tool);
    QProcess gsettings;
    gsettings.start(QStandardPaths::findExecutable("gsettings"), {"set", "org.gnome.system.proxy.socks", "host", "'socks.example'"});
    ASSERT_TRUE(gsettings.waitForFinished());
    QProcess print;
    print.start(QStringLiteral(VELTO_PROXY_CONF_TOOL), {"--print-state"});
    ASSERT_TRUE(print.waitForFinished());
    const QString prior = QString::fromUtf8(print.readAllStandardOutput().trimmed());
    ASSERT_TRUE(prior.contains("socks.example"));

    ASSERT_TRUE(ProxyConfHelper::enableGlobalProxy());
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value("state").toString(), prior);
    ASSERT_TRUE(ProxyConfHelper::restoreDesktop());
    EXPECT_FALSE(QFileInfo::exists(record));
    print.start(QStringLiteral(VELTO_PROXY_CONF_TOOL), {"--print-state"});
    ASSERT_TRUE(print.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(print.readAllStandardOutput().trimmed()), prior);
    QFile calls(tool + ".calls");
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(calls.readAll()), QStringLiteral("global on record\nrestore on record\n"));
}
