// What a killed client leaves, and what the next start may end of it: the
// records of the local proxies name one process exactly, and only that
// process of this user, started by a client that no longer runs, is ended.
// The desktop's state is on record before the first change, and goes back
// at the next start only from a whole record of this user's gone client,
// while the desktop still shows what that client set.

#include "ProxyTestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "AgentControl.h"
#include "AtomicFile.h"
#include "ClientRecord.h"
#include "DesktopProxyKeys.h"
#include "LaunchAgentUtils.h"
#include "ProcessIdentity.h"
#include "ProxyLeftovers.h"
#include "ProxyPaths.h"
#include "ProxyTexts.h"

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
        ProxyConfHelper::forgetDesktopStateForTesting();
        LaunchAgentUtils::setProgramsForTesting(QString(), QString());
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

namespace {

QString gsettings(const QStringList &arguments)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable("gsettings"), arguments);
    EXPECT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Every key of the desktop's proxy that the client may change.
QStringList desktopKeys() { return desktopProxyKeys(&gsettings); }

void setDesktop(const QList<QStringList> &keys)
{
    for (const QStringList &key : keys)
        gsettings({"set", "org.gnome.system.proxy" + key[0], key[1], key[2]});
}

// What may lie in a record's place when the client starts.
enum class Form {
    whole,         // the record as its client wrote it
    damaged,       // not JSON
    truncated,     // cut short
    olderClient,   // whole JSON without what a record of this client holds
    wrongTypes,    // the fields of other types
    overBound,     // a whole record over 64 KiB, naming a client that still runs
    symlink,       // a link to a whole record elsewhere
    symlinkToFifo, // a link to a FIFO
    fifo,          // a FIFO
    folder,        // a folder
    otherOwner,    // a whole record, another user's file
    runningClient, // a whole record of a client that still runs
};

// Puts form in place at path; the whole record is whole, the one of an older
// client older, one with fields of other types wrong. Returns the FIFOs made.
QStringList place(Form form, const QString &path, QJsonObject whole, const QJsonObject &older,
                  const QJsonObject &wrong, const ProcessIdentity &running, const QString &elsewhere)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QDir().mkpath(elsewhere);
    const QString name = QFileInfo(path).fileName();
    auto bytes = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    auto fifo = [](const QString &at) { EXPECT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0) << at.toStdString(); };
    switch (form) {
    case Form::whole:
        EXPECT_TRUE(AtomicFile::write(path, bytes(whole)));
        break;
    case Form::damaged:
        EXPECT_TRUE(AtomicFile::write(path, "{\"client\": {\"pid\": 1, "));
        break;
    case Form::truncated:
        EXPECT_TRUE(AtomicFile::write(path, bytes(whole).chopped(bytes(whole).size() / 2)));
        break;
    case Form::olderClient:
        EXPECT_TRUE(AtomicFile::write(path, bytes(older)));
        break;
    case Form::wrongTypes:
        EXPECT_TRUE(AtomicFile::write(path, bytes(wrong)));
        break;
    case Form::overBound:
        whole.insert("client", running.toJson());
        whole.insert("padding", QString(70000, QLatin1Char('x')));
        EXPECT_TRUE(AtomicFile::write(path, bytes(whole)));
        break;
    case Form::symlink:
        EXPECT_TRUE(AtomicFile::write(elsewhere + "/" + name, bytes(whole)));
        EXPECT_TRUE(QFile::link(elsewhere + "/" + name, path));
        break;
    case Form::symlinkToFifo:
        fifo(elsewhere + "/" + name);
        EXPECT_TRUE(QFile::link(elsewhere + "/" + name, path));
        return {elsewhere + "/" + name};
    case Form::fifo:
        fifo(path);
        return {path};
    case Form::folder:
        EXPECT_TRUE(QDir().mkpath(path + "/inside"));
        break;
    case Form::otherOwner:
        EXPECT_TRUE(AtomicFile::write(path, bytes(whole)));
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        break;
    case Form::runningClient:
        whole.insert("client", running.toJson());
        EXPECT_TRUE(AtomicFile::write(path, bytes(whole)));
        break;
    }
    return {};
}

// The start's clean-up, as the client runs it at start, on a thread of its
// own: false when it did not finish within a minute (stuck on a FIFO); the
// FIFOs are then opened for writing, which lets it go on.
bool cleanUpWithoutHanging(const QStringList &fifos)
{
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread worker([&] {
        ::ProxyLeftovers::cleanUp();
        finished.set_value();
    });
    const bool inTime = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        for (const QString &fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    worker.join();
    return inTime;
}

} // namespace

// A client killed with the proxy on left its desktop record and the record
// of its HTTP proxy; the next start (its clean-up) finds one of these in each
// record's place. Only a whole record of this user's gone client is taken:
// its program ended and the desktop put back, and the latter only while the
// desktop still shows what that client set. Anything else ends nothing and
// changes nothing (the desktop stays as the user left it) and, but for a
// record of a client that still runs, is set aside with a notice; nothing
// hangs.
TEST_F(ProxyLeftovers, TheStartTakesOnlyAWholeRecordOfAGoneClientWhileTheDesktopShowsWhatItSet)
{
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        GTEST_SKIP() << "needs gsettings";
    qputenv("GSETTINGS_BACKEND", "keyfile");
    ProxyConfHelper::setToolPath(QStringLiteral(VELTO_PROXY_CONF_TOOL));
    const QString sleep = QFileInfo(QStandardPaths::findExecutable("sleep")).canonicalFilePath();
    LaunchAgentUtils::setProgramsForTesting(sleep, sleep);
    useFreeProxyPorts();
    const QList<QStringList> prior = {
        {"", "autoconfig-url", "'http://pac.example:8080/proxy.pac'"},
        {".socks", "host", "'socks.example'"},
        {".socks", "port", "1080"},
        {".http", "host", "'web.example'"},
        {".http", "port", "3128"},
        {".https", "host", "''"},
        {".https", "port", "0"},
        {"", "mode", "'auto'"},
    };
    const ProcessIdentity ended = endedClient();
    QProcess stillRunning;
    stillRunning.start(sleep, {"300"});
    ASSERT_TRUE(stillRunning.waitForStarted());
    ASSERT_TRUE(testenv::waitUntil([&] { return ProcessIdentity::of(stillRunning.processId()).has_value(); }));
    const ProcessIdentity live = *ProcessIdentity::of(stillRunning.processId());
    const QString desktopRecord = ProxyPaths::desktopProxyRecord();
    const QString agentRecord = ProxyPaths::agentRecord("velto-privoxy");
    const QString elsewhere = home() + "/elsewhere";
    const QString setAsideTitle = ProxyTexts::text("A proxy client record was not used.");
    const QString replacedTitle = ProxyTexts::text("The desktop proxy was left as you set it.");

    enum class Desktop { before, asLeft };
    struct Row
    {
        const char *name;
        Form form = Form::whole;
        // What became of the desktop after the client was killed.
        QList<QStringList> since = {};
        Desktop desktop = Desktop::asLeft;
        bool agentEnded = false;
        bool setAside = false;
        bool recordsStay = false;
        QStringList notices = {};
        bool rootOnly = false;
        bool offBeforeKilled = false; // the client switched the proxy on, then off
    };
    const Row rows[] = {
        {"left as the killed client set it", Form::whole, {}, Desktop::before, true},
        {"left as the killed client set it, after it switched the proxy off again", Form::whole, {}, Desktop::before, true,
         false, false, {}, false, true},
        {"killed inside a change (its mode not yet written)", Form::whole, {{"", "mode", "'auto'"}}, Desktop::before, true},
        {"already as before (killed before the tool ran)", Form::whole,
         {{"", "mode", "'auto'"}, {".socks", "host", "'socks.example'"}, {".socks", "port", "1080"},
          {".http", "host", "'web.example'"}, {".http", "port", "3128"}, {".https", "host", "''"}, {".https", "port", "0"}},
         Desktop::before, true},
        {"the user's repair after the crash: auto with a new PAC address", Form::whole,
         {{"", "autoconfig-url", "'http://10.0.0.9/new.pac'"}, {"", "mode", "'auto'"}}, Desktop::asLeft, true, false, false,
         {replacedTitle}},
        {"the user's repair after the crash: no proxy", Form::whole, {{"", "mode", "'none'"}}, Desktop::asLeft, true, false,
         false, {replacedTitle}},
        {"damaged", Form::damaged, {}, Desktop::asLeft, false, true, false, {setAsideTitle, setAsideTitle}},
        {"truncated", Form::truncated, {}, Desktop::asLeft, false, true, false, {setAsideTitle, setAsideTitle}},
        {"of an older client (without what it set)", Form::olderClient, {}, Desktop::asLeft, false, true, false,
         {setAsideTitle, setAsideTitle}},
        {"fields of other types", Form::wrongTypes, {}, Desktop::asLeft, false, true, false, {setAsideTitle, setAsideTitle}},
        {"over the bound", Form::overBound, {}, Desktop::asLeft, false, true, false, {setAsideTitle, setAsideTitle}},
        {"a symbolic link to a whole record", Form::symlink, {}, Desktop::asLeft, false, true, false,
         {setAsideTitle, setAsideTitle}},
        {"a symbolic link to a FIFO", Form::symlinkToFifo, {}, Desktop::asLeft, false, true, false,
         {setAsideTitle, setAsideTitle}},
        {"a FIFO", Form::fifo, {}, Desktop::asLeft, false, true, false, {setAsideTitle, setAsideTitle}},
        {"a folder", Form::folder, {}, Desktop::asLeft, false, true, false, {setAsideTitle, setAsideTitle}},
        {"another user's file", Form::otherOwner, {}, Desktop::asLeft, false, true, false, {setAsideTitle, setAsideTitle},
         true},
        {"a record of a client that still runs", Form::runningClient, {}, Desktop::asLeft, false, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.rootOnly && ::geteuid() != 0) {
            std::cout << "[ SKIPPED ROW ] " << row.name << ": only root can give a file to another user\n";
            continue;
        }
        // The desktop before the client, then the client's first change, as a real client makes it.
        setDesktop(prior);
        const QStringList before = desktopKeys();
        ASSERT_TRUE(ProxyConfHelper::enableGlobalProxy());
        if (row.offBeforeKilled)
            ASSERT_TRUE(ProxyConfHelper::disableProxy());
        QFile written(desktopRecord);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        QJsonObject desktopWhole = QJsonDocument::fromJson(written.readAll()).object();
        written.close();
        ASSERT_TRUE(desktopWhole.value("set").isArray());
        // Killed: its record stays, naming it; nothing of its run is left in this process.
        ProxyConfHelper::forgetDesktopStateForTesting();
        desktopWhole.insert("client", ended.toJson());
        QJsonObject desktopOlder = desktopWhole;
        desktopOlder.remove("set");
        QJsonObject desktopWrong = desktopWhole;
        desktopWrong.insert("state", 5);
        desktopWrong.insert("set", "global");
        ASSERT_NE(desktopKeys(), before);

        // The HTTP proxy it left: a process of its own.
        QDir().mkpath(ProxyPaths::agentFolder());
        const qint64 orphan = startOrphan(sleep, {"300"}, ProxyPaths::agentFolder());
        started << orphan;
        ASSERT_TRUE(ProcessIdentity::of(orphan));
        const QJsonObject agentWhole{
            {"label", "velto-privoxy"}, {"process", ProcessIdentity::of(orphan)->toJson()}, {"client", ended.toJson()}};
        QJsonObject agentOlder = agentWhole;
        agentOlder.remove("process");
        QJsonObject agentWrong = agentWhole;
        agentWrong.insert("process", "privoxy");

        setDesktop(row.since);
        const QStringList left = desktopKeys();
        QStringList fifos = place(row.form, desktopRecord, desktopWhole, desktopOlder, desktopWrong, live, elsewhere);
        fifos += place(row.form, agentRecord, agentWhole, agentOlder, agentWrong, live, elsewhere);
        notices.clear();

        EXPECT_TRUE(cleanUpWithoutHanging(fifos)) << "the start hung";
        testenv::waitUntil([&] { return notices.size() >= row.notices.size(); });
        QCoreApplication::processEvents();

        EXPECT_EQ(desktopKeys(), row.desktop == Desktop::before ? before : left);
        EXPECT_EQ(!running(orphan), row.agentEnded);
        for (const QString &record : {desktopRecord, agentRecord}) {
            SCOPED_TRACE(record.toStdString());
            const QFileInfo aside(record + ".unreadable");
            EXPECT_EQ(QFileInfo(record).exists() || QFileInfo(record).isSymLink(), row.recordsStay);
            EXPECT_EQ(aside.exists() || aside.isSymLink(), row.setAside);
        }
        if (row.form == Form::symlink) {
            // The link went aside; what it named is as it was.
            EXPECT_TRUE(QFileInfo(desktopRecord + ".unreadable").isSymLink());
            QFile target(elsewhere + "/desktop-proxy.json");
            ASSERT_TRUE(target.open(QIODevice::ReadOnly));
            EXPECT_EQ(QJsonDocument::fromJson(target.readAll()).object(), desktopWhole);
        }
        EXPECT_EQ(noticeTitles(), row.notices);

        if (running(orphan))
            ::kill(pid_t(orphan), SIGKILL);
        QDir(ProxyPaths::stateFolder()).removeRecursively();
        QDir(elsewhere).removeRecursively();
    }
    stillRunning.kill();
    stillRunning.waitForFinished();
}

// The writer keeps the reader's bound: a record it could not read back is
// never written, and the one there stays.
TEST_F(ProxyLeftovers, ARecordOverTheBoundIsNotWritten)
{
    const QString path = ProxyPaths::agentRecord("velto-test");
    ASSERT_TRUE(ClientRecord::write(path, {{"label", "velto-test"}}));
    QString error;
    EXPECT_FALSE(ClientRecord::write(path, {{"padding", QString(ClientRecord::kMaxBytes, QLatin1Char('x'))}}, &error));
    EXPECT_FALSE(error.isEmpty());
    const ClientRecord::Reading reading = ClientRecord::read(path);
    ASSERT_TRUE(reading.contents);
    EXPECT_EQ(reading.contents->object.value("label").toString(), QStringLiteral("velto-test"));
}
