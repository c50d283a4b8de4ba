/*
 * Runs HelperProcess against small shell scripts written on the spot and checks both of its ways
 * of working. run() waits and returns output, errors and exit status together, while startRunner()
 * hands them to the callbacks of a RunnerSink as they arrive. The callback tests gather everything
 * in a Collected, wait with a time limit and only then look at it under its mutex.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>

#include <atomic>
#include <csignal>

#include "HelperProcess.h"
#include "TestEnv.h"

namespace {

QString script(const QString &name, const QByteArray &body)
{
    const QString path = testenv::scratchDir() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n" + body);
    f.close();
    // The file is closed first, so the text is flushed and no write handle is left open, as Linux
    // can refuse to execute a file that is open for writing. The owner's execute bit is needed to
    // start it at all.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(HelperProcess, InputArgumentsStreamsAndStatus)
{
    const QString got = testenv::scratchDir() + QStringLiteral("/stdin-copy");
    // The script saves its input in the file named by $1, then prints the argument count and $2.
    // The second argument holds a semicolon and a line break; it must arrive as one argument, so
    // the count is 2, and its line break splits it into two output lines.
    const QString path = script(QStringLiteral("echo-helper"),
                                "cat > \"$1\"\nprintf '%s\\n' \"$#\" \"$2\"\necho 'first error' >&2\necho 'second' >&2\nexit 3\n");
    HelperProcess helper(path);
    const QByteArray input("7\nclient\n4\na\nb\n");
    const HelperRun run = helper.run({got, QStringLiteral("one arg; with spaces\nand a line")}, input);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_FALSE(run.ok());
    EXPECT_EQ(fileBytes(got), input);
    EXPECT_EQ(run.output, (QStringList{QStringLiteral("2"), QStringLiteral("one arg; with spaces"), QStringLiteral("and a line")}));
    EXPECT_EQ(run.error, (QStringList{QStringLiteral("first error"), QStringLiteral("second")}));
    // Two error lines were written, and reason() gives the first.
    EXPECT_EQ(run.reason(), QStringLiteral("first error"));
}

TEST(HelperProcess, NoInputIsAnEmptyStandardInput)
{
    const QString path = script(QStringLiteral("count-input"), "wc -c\n");
    const HelperRun run = HelperProcess(path).run({});
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.output, QStringList{QStringLiteral("0")});
}

TEST(HelperProcess, AChildThatDoesNotReadItsInputNeitherHangsNorKillsUs)
{
    const QString path = script(QStringLiteral("no-read"), "exit 2\n");
    // Four MiB is far more than a pipe holds by default, so the writer is still busy when the
    // child exits. Writing to a pipe without a reader raises SIGPIPE, which by default ends the
    // process, here the whole test program.
    const HelperRun run = HelperProcess(path).run({}, QByteArray(4 * 1024 * 1024, 'x'));
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 2);
}

TEST(HelperProcess, MissingProgramIsNotStarted)
{
    const HelperRun run = HelperProcess(QStringLiteral("/nonexistent/ZKHelper")).run({QStringLiteral("setDNS")});
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.ok());
    EXPECT_FALSE(run.reason().isEmpty());
}

TEST(HelperProcess, OutputThatIsNotUtf8GivesNoLines)
{
    // The octal escapes are the bytes 0xFF and 0xFE, which never occur in UTF-8. The readable "ok"
    // before them is dropped too, yet the run still counts as successful.
    const QString path = script(QStringLiteral("binary-out"), "printf 'ok\\377\\376\\n'\n");
    const HelperRun run = HelperProcess(path).run({});
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(run.output.isEmpty());
}

namespace {

// What the sink callbacks have delivered so far. The mutex guards output and launched; the two
// flags are atomic, so a waiting test can poll them without the lock.
struct Collected
{
    QMutex mutex;
    QByteArray output;
    std::optional<HelperRun> launched;
    std::atomic<bool> ended{false};
    std::atomic<bool> launchedBeforeEnd{false};
};

// The callbacks keep a reference to c, so c must outlive the reader. The tests declare it before
// the reader, which means it is destroyed after it.
RunnerSink sinkInto(Collected &c)
{
    RunnerSink sink;
    sink.output = [&c](const QByteArray &bytes) {
        QMutexLocker lock(&c.mutex);
        c.output += bytes;
    };
    sink.launched = [&c](const HelperRun &run) {
        QMutexLocker lock(&c.mutex);
        c.launched = run;
    };
    sink.ended = [&c] {
        QMutexLocker lock(&c.mutex);
        // Notes whether launched had already been called, so a test can check the order
        // afterwards.
        c.launchedBeforeEnd = c.launched.has_value();
        c.ended = true;
    };
    return sink;
}

} // namespace

TEST(HelperProcess, RunnerOutputIsReadAfterTheHelperHasExited)
{
    // The helper leaves a child behind that holds its output, as ovStart does.
    const QString path = script(QStringLiteral("start-runner"),
                                "( sleep 0.2; echo 'TUN/TAP device tun0 opened'; sleep 0.2; "
                                "echo 'Initialization Sequence Completed' ) &\nexit 0\n");
    Collected c;
    auto reader = HelperProcess(path).startRunner({QStringLiteral("ovStart")}, sinkInto(c));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(testenv::waitUntil([&] { return c.ended.load(); }, 10000));
    QMutexLocker lock(&c.mutex);
    ASSERT_TRUE(c.launched.has_value());
    EXPECT_TRUE(c.launched->ok());
    EXPECT_TRUE(c.launchedBeforeEnd);
    EXPECT_EQ(c.output, QByteArray("TUN/TAP device tun0 opened\nInitialization Sequence Completed\n"));
}

TEST(HelperProcess, AFailedStartReportsItsReason)
{
    const QString path = script(QStringLiteral("start-fails"), "echo 'ZKHelper: OpenVPN runner missing' >&2\nexit 1\n");
    Collected c;
    auto reader = HelperProcess(path).startRunner({QStringLiteral("ovStart")}, sinkInto(c));
    ASSERT_TRUE(testenv::waitUntil([&] { return c.ended.load(); }, 10000));
    QMutexLocker lock(&c.mutex);
    ASSERT_TRUE(c.launched.has_value());
    EXPECT_EQ(c.launched->exitStatus, 1);
    EXPECT_EQ(c.launched->reason(), QStringLiteral("ZKHelper: OpenVPN runner missing"));
}

TEST(HelperProcess, StoppingTheReaderDoesNotWaitForTheRunner)
{
    const QString pidFile = testenv::caseDir() + QStringLiteral("/runner.pid");
    const QString path = script(QStringLiteral("long-runner"),
                                "( echo started; exec sleep 60 ) &\necho $! > \"$1\"\nexit 0\n");
    Collected c;
    auto reader = HelperProcess(path).startRunner({pidFile}, sinkInto(c));
    // The lock is taken afresh for each poll; held throughout, it would block the callbacks being
    // waited for. Once launched is set the helper has exited, so the pid file is written.
    ASSERT_TRUE(testenv::waitUntil([&] {
        QMutexLocker lock(&c.mutex);
        return c.output.contains("started") && c.launched.has_value();
    }, 10000));
    reader->stop(); // returns although the runner still holds the pipe
    // Stopping is not an end of output, so the ended callback must not have been called.
    EXPECT_FALSE(c.ended.load());
    const pid_t runner = fileBytes(pidFile).trimmed().toInt();
    // A missing or unreadable number gives 0, and kill() with 0 would signal the test's own
    // process group.
    ASSERT_GT(runner, 0);
    ::kill(runner, SIGTERM);
}

TEST(HelperProcess, StartOfAMissingProgramCallsBackAtOnce)
{
    Collected c;
    auto reader = HelperProcess(QStringLiteral("/nonexistent/ZKHelper")).startRunner({QStringLiteral("ovStart")}, sinkInto(c));
    // No reader comes back, and launched has been called before startRunner() returns, so there is
    // nothing to wait for.
    EXPECT_FALSE(reader);
    QMutexLocker lock(&c.mutex);
    ASSERT_TRUE(c.launched.has_value());
    EXPECT_FALSE(c.launched->started);
}
