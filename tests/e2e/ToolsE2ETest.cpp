// The development tools as a developer runs them: what reaches the terminal.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

#include "TestEnv.h"

namespace {

struct ScriptRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ScriptRun runScript(const QString &program, const QStringList &arguments, const QProcessEnvironment &env, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(VELTO_SOURCE_DIR));
    p.start(program, arguments);
    ScriptRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString galleryPath()
{
    return QStringLiteral(VELTO_BINARY_DIR "/tools/ui-gallery/ui-gallery");
}

// The gallery's environment: offscreen.
QProcessEnvironment galleryEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The log a run before this one left.
bool writePreviousRunLog(const QString &log)
{
    QFile previous(log);
    return previous.open(QIODevice::WriteOnly) && previous.write("the previous run\n") > 0;
}

// run.sh as a newcomer starts it without the demo network, with its home,
// data and caches in dir and its client's output in log.
QProcessEnvironment runEnvironment(const QString &dir, const QString &log)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELTO_BUILD_DIR"), QStringLiteral(VELTO_BINARY_DIR));
    env.insert(QStringLiteral("VELTO_RUN_LOG"), log);
    env.insert(QStringLiteral("VELTO_DEMO_LAB"), QStringLiteral("0"));
    env.insert(QStringLiteral("HOME"), dir);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

void startRun(QProcess &script, const QProcessEnvironment &env)
{
    script.setProcessEnvironment(env);
    script.setWorkingDirectory(QStringLiteral(VELTO_SOURCE_DIR));
    // A process group of its own, so that the client and the service end with it.
    script.setChildProcessModifier([] { ::setsid(); });
    script.start(QStringLiteral(VELTO_SOURCE_DIR "/scripts/run.sh"), {});
}

// Collects run.sh's terminal lines until the client runs (or the script ended).
bool waitForClient(QProcess &script, QString &terminal)
{
    return testenv::waitUntil(
        [&] {
            terminal += QString::fromUtf8(script.readAllStandardError());
            return terminal.contains(QStringLiteral("sign in as")) || script.state() == QProcess::NotRunning;
        },
        240000);
}

// Ends what a run.sh started in its own process group (the script itself may
// be gone already).
void endRunGroup(qint64 scriptPid)
{
    if (scriptPid <= 0)
        return;
    ::kill(-pid_t(scriptPid), SIGTERM);
    testenv::waitUntil([&] { return ::kill(-pid_t(scriptPid), 0) != 0; }, 20000);
    ::kill(-pid_t(scriptPid), SIGKILL);
}

QByteArray fileContents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

// --help prints the usage and renders nothing (no file named "--help").
TEST(ToolsE2E, UiGalleryHelpPrintsItsUsage)
{
    if (!QFileInfo::exists(galleryPath()))
        GTEST_SKIP() << "ui-gallery is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QProcessEnvironment env = galleryEnvironment();
    for (const char *option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(galleryPath(), {QString::fromLatin1(option)});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(QStringLiteral("usage: ui-gallery"))) << out.toStdString();
        for (const char *word : {"--page", "--lang", "--all", "--list"})
            EXPECT_TRUE(out.contains(QLatin1String(word))) << word;
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
    QProcess unknown;
    unknown.setProcessEnvironment(env);
    unknown.setWorkingDirectory(dir.path());
    unknown.start(galleryPath(), {QStringLiteral("--colour")});
    ASSERT_TRUE(unknown.waitForFinished(60000));
    EXPECT_EQ(unknown.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(unknown.readAllStandardError()).contains(QStringLiteral("usage: ui-gallery")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// --all with --lang renders every page in that language only; a language it
// does not have renders nothing.
TEST(ToolsE2E, UiGalleryAllRendersTheLanguageAskedFor)
{
    if (!QFileInfo::exists(galleryPath()))
        GTEST_SKIP() << "ui-gallery is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QProcessEnvironment env = galleryEnvironment();
    const ScriptRun list = runScript(galleryPath(), {QStringLiteral("--list")}, env, 60000);
    ASSERT_EQ(list.exitCode, 0);
    const QStringList pages = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(pages.isEmpty());

    const QString out = dir.path() + QStringLiteral("/en");
    const ScriptRun all = runScript(galleryPath(), {QStringLiteral("--all"), out, QStringLiteral("--lang"), QStringLiteral("en")},
                                    env, 280000);
    ASSERT_EQ(all.exitCode, 0) << all.err.right(2000).toStdString();
    QStringList expected;
    for (const QString &page : pages)
        expected << page + QStringLiteral("-en.png");
    expected.sort();
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), expected);

    const QString wrong = dir.path() + QStringLiteral("/fr");
    const ScriptRun refused = runScript(galleryPath(), {QStringLiteral("--all"), wrong, QStringLiteral("--lang"), QStringLiteral("fr")},
                                        env, 60000);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--lang"))) << refused.err.toStdString();
    EXPECT_TRUE(QDir(wrong).entryList(QDir::Files).isEmpty());
}

// screenshot.sh shows its own few lines; the build, the service and the
// rendering write to its log.
TEST(ToolsE2E, ScreenshotScriptSendsItsOutputToALog)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELTO_BUILD_DIR"), QStringLiteral(VELTO_BINARY_DIR));
    const QString log = dir.path() + QStringLiteral("/screenshot.log");
    env.insert(QStringLiteral("VELTO_SCREENSHOT_LOG"), log);
    env.insert(QStringLiteral("HOME"), dir.path());
    env.remove(QStringLiteral("XDG_CACHE_HOME"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QString picture = dir.path() + QStringLiteral("/main.png");
    const ScriptRun r = runScript(QStringLiteral(VELTO_SOURCE_DIR "/scripts/screenshot.sh"), {picture}, env, 240000);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(picture).size() > 0);
    const QStringList terminal = (r.out + r.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_LE(terminal.size(), 4) << (r.out + r.err).toStdString();
    for (const QString &line : terminal)
        EXPECT_TRUE(line.startsWith(QStringLiteral("screenshot.sh: "))) << line.toStdString();
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray logged = logFile.readAll();
    EXPECT_TRUE(logged.contains("velto-dev-service: listening on")) << logged.left(2000).toStdString();
    EXPECT_TRUE(logged.contains("ScreenshotGui")) << logged.left(2000).toStdString();
}

// run.sh as a newcomer starts it (here without the demo network): the last
// run's output is kept as run.log.1, and the terminal names the payment
// gateway and a command that makes an order of the demo account, which works.
TEST(ToolsE2E, RunScriptKeepsTheLastLogAndPrintsTheOrderCommand)
{
    if (!QFileInfo::exists(QStringLiteral(VELTO_BINARY_DIR "/tools/dev-service/velto-dev-service")))
        GTEST_SKIP() << "velto-dev-service is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.path() + QStringLiteral("/run.log");
    ASSERT_TRUE(writePreviousRunLog(log));
    const QProcessEnvironment env = runEnvironment(dir.path(), log);

    QProcess script;
    startRun(script, env);
    QString terminal;
    const bool ready = waitForClient(script, terminal);
    const QString order = [&] {
        for (const QString &line : terminal.split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("curl -s ")))
                return line.section(QStringLiteral("curl -s "), 1).trimmed();
        return QString();
    }();
    QString gateway;
    for (const QString &line : terminal.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("run.sh: payment gateway: ")))
            gateway = line.section(QStringLiteral("payment gateway: "), 1).section(QLatin1Char(';'), 0, 0);
    QString printed;
    if (!order.isEmpty()) {
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(order)));
        testenv::waitUntil([&] { return reply->isFinished(); }, 20000);
        printed = QString::fromUtf8(reply->readAll());
        delete reply;
    }
    if (script.state() != QProcess::NotRunning)
        ::kill(-pid_t(script.processId()), SIGTERM);
    script.waitForFinished(30000);

    ASSERT_TRUE(ready) << terminal.toStdString();
    EXPECT_TRUE(order.endsWith(QStringLiteral("/control/demo-order"))) << terminal.toStdString();
    EXPECT_TRUE(gateway.startsWith(QStringLiteral("http://127.0.0.1:"))) << terminal.toStdString();
    EXPECT_TRUE(printed.contains(gateway + QStringLiteral("/pay/"))) << printed.toStdString();
    QFile kept(log + QStringLiteral(".1"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the previous run\n"));
    QFile current(log);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    const QByteArray now = current.readAll();
    EXPECT_FALSE(now.contains("the previous run"));
    EXPECT_TRUE(now.contains("velto-dev-service: listening on")) << now.left(2000).toStdString();
}

// A second run.sh while one runs says so on its terminal and fails before it
// builds anything, leaving the logs as they are. The lock goes with the
// script: after a kill -9 of the first one, whose client and service go on
// running, the next run.sh starts its own client.
TEST(ToolsE2E, RunScriptRunsOnceAtATime)
{
    if (!QFileInfo::exists(QStringLiteral(VELTO_BINARY_DIR "/tools/dev-service/velto-dev-service")))
        GTEST_SKIP() << "velto-dev-service is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.path() + QStringLiteral("/run.log");
    ASSERT_TRUE(writePreviousRunLog(log));
    const QProcessEnvironment env = runEnvironment(dir.path(), log);
    const QString buildLog = dir.path() + QStringLiteral("/cache/Velto/build.log");

    QProcess first;
    startRun(first, env);
    const qint64 firstPid = first.processId();
    QString firstTerminal;
    const bool firstReady = waitForClient(first, firstTerminal);
    if (!firstReady || first.state() == QProcess::NotRunning) {
        endRunGroup(firstPid);
        FAIL() << "the first run did not start its client: " << firstTerminal.toStdString();
    }
    const QByteArray runningLog = fileContents(log);
    const QByteArray keptLog = fileContents(log + QStringLiteral(".1"));
    const QByteArray builds = fileContents(buildLog);
    const QDateTime built = QFileInfo(buildLog).lastModified();

    const ScriptRun second = runScript(QStringLiteral(VELTO_SOURCE_DIR "/scripts/run.sh"), {}, env, 60000);
    EXPECT_NE(second.exitCode, 0);
    EXPECT_TRUE(second.err.startsWith(QStringLiteral("run.sh: already running (process ") +
                                      QString::number(firstPid) + QLatin1Char(')')))
        << second.err.toStdString();
    EXPECT_EQ(second.err.count(QLatin1Char('\n')), 1) << second.err.toStdString();
    EXPECT_TRUE(second.out.isEmpty()) << second.out.toStdString();
    EXPECT_EQ(keptLog, QByteArray("the previous run\n"));
    EXPECT_EQ(fileContents(log + QStringLiteral(".1")), keptLog);
    EXPECT_TRUE(fileContents(log).startsWith(runningLog)) << "the running client's log was moved";
    EXPECT_EQ(fileContents(buildLog), builds);
    EXPECT_EQ(QFileInfo(buildLog).lastModified(), built);

    // kill -9 of the first script alone: its client and service stay.
    ::kill(pid_t(firstPid), SIGKILL);
    first.waitForFinished(10000);
    EXPECT_EQ(::kill(-pid_t(firstPid), 0), 0) << "the first run's client and service still run";

    QProcess third;
    startRun(third, env);
    const qint64 thirdPid = third.processId();
    QString thirdTerminal;
    const bool thirdReady = waitForClient(third, thirdTerminal);
    const bool thirdRunning = third.state() == QProcess::Running;
    endRunGroup(thirdPid);
    endRunGroup(firstPid);
    third.waitForFinished(10000);
    EXPECT_TRUE(thirdReady && thirdRunning) << thirdTerminal.toStdString();
    EXPECT_FALSE(thirdTerminal.contains(QStringLiteral("already running"))) << thirdTerminal.toStdString();
    EXPECT_TRUE(thirdTerminal.contains(QStringLiteral("run.sh: building"))) << thirdTerminal.toStdString();
    // The third run kept the first run's log as the last one.
    EXPECT_TRUE(fileContents(log + QStringLiteral(".1")).startsWith(runningLog));
}
