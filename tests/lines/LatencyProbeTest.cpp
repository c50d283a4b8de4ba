/*
 * Tests the latency probe from the input check to the reported number. Probes try a datagram ICMP
 * socket, then a raw one, then a ping program, and the tests steer that path through Options:
 * openSocket can refuse a socket and pingProgram can name a script written for the test. Tests
 * that need real echo replies run inside an isolated network and skip without root. Scripts leave
 * their arguments and process id in files beside them, which the tests read after the probe
 * returns.
 */
#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <signal.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "IsolatedNetwork.h"
#include "LatencyProbe.h"
#include "TestEnv.h"

TEST(LatencyProbe, ReportedValueIsRoundedOrNoAnswer)
{
    // Halves go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. A measured 0.0
    // counts as no answer and becomes 500, but 0.3 rounds to a real 0. Values above 500 are not
    // capped, so 731.2 gives 731.
    const struct { std::optional<double> ms; int value; } cases[] = {
        {std::nullopt, 500}, {0.0, 500}, {12.345, 12}, {0.3, 0},
        {0.5, 0},            {1.5, 2},   {2.5, 2},     {499.6, 500}, {731.2, 731},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LatencyProbe::latencyValue(c.ms), c.value) << (c.ms ? *c.ms : -1.0);
}

TEST(LatencyProbe, OnlyIpv4LiteralsAreProbed)
{
    std::atomic<int> opened{0};
    LatencyProbe::Options options;
    // Counts the requests for a socket and refuses each one. A count of zero after the loop shows
    // that the text was rejected before the socket stage, not merely that the probe failed.
    options.openSocket = [&](LatencyProbe::SocketKind) {
        ++opened;
        return -1;
    };
    for (const char *text : {"localhost", "127.1", " 127.0.0.1", "127.0.0.1 ", "1.2.3.4; rm -rf /", "-c 1 127.0.0.1",
                             "::1", "", "256.1.1.1", "1.2.3.4\n", "$(reboot)"}) {
        EXPECT_FALSE(LatencyProbe::measure(QString::fromUtf8(text), options)) << text;
    }
    EXPECT_EQ(opened.load(), 0) << "nothing that is not an address reaches a socket";
    EXPECT_EQ(pingLatency(QStringLiteral("example.com; ls")), LatencyProbe::kNoAnswer);
}

TEST(LatencyProbe, NoSocketAndNoPingToolMeansNoAnswer)
{
    std::vector<LatencyProbe::SocketKind> tried;
    LatencyProbe::Options options;
    // Records the order of the attempts: datagram has to come first, and raw follows only because
    // -1 reports the first as refused.
    options.openSocket = [&](LatencyProbe::SocketKind kind) {
        tried.push_back(kind);
        return -1;
    };
    // The path names no file, so the last fallback cannot start either and the probe has nothing
    // left to try.
    options.pingProgram = testenv::scratchDir() + QStringLiteral("/no-such-ping");
    EXPECT_FALSE(LatencyProbe::measure(QStringLiteral("127.0.0.1"), options));
    EXPECT_EQ(tried, (std::vector<LatencyProbe::SocketKind>{LatencyProbe::SocketKind::Datagram,
                                                            LatencyProbe::SocketKind::Raw}));
}

TEST(LatencyProbeRoot, LoopbackAnswersAndASilentAddressGivesNoAnswer)
{
    if (!testenv::isRoot())
        GTEST_SKIP() << "needs root";
    std::optional<double> loopback, silent;
    int loopbackValue = -1, silentValue = -1;
    // The results are written on the isolated thread and read after run has joined it, so plain
    // variables are enough. The checks stay outside the work, where a failed ASSERT returns from
    // the test itself.
    ASSERT_TRUE(isolatednet::run([&] {
        loopback = LatencyProbe::measure(QStringLiteral("127.0.0.1"));
        silent = LatencyProbe::measure(isolatednet::kSilentAddress);
        loopbackValue = pingLatency(QStringLiteral("127.0.0.1"));
        silentValue = pingLatency(isolatednet::kSilentAddress);
    }));
    ASSERT_TRUE(loopback.has_value());
    // Zero is accepted here, although latencyValue would turn it into no answer. The check on
    // loopbackValue covers the number that is finally reported.
    EXPECT_GE(*loopback, 0.0);
    EXPECT_FALSE(silent.has_value());
    EXPECT_LT(loopbackValue, LatencyProbe::kNoAnswer);
    EXPECT_EQ(silentValue, LatencyProbe::kNoAnswer);
}

TEST(LatencyProbeRoot, EachSocketKindWorksOnItsOwn)
{
    if (!testenv::isRoot())
        GTEST_SKIP() << "needs root";
    // A raw socket as root; the datagram socket only where the ping group range allows it.
    for (auto kind : {LatencyProbe::SocketKind::Raw, LatencyProbe::SocketKind::Datagram}) {
        LatencyProbe::Options options;
        bool opened = false;
        // Refusing the other kind leaves the kind under test as the one socket the probe can get,
        // so an answer cannot come from the other.
        options.openSocket = [&](LatencyProbe::SocketKind asked) {
            if (asked != kind)
                return -1;
            const int fd = ::socket(AF_INET, (kind == LatencyProbe::SocketKind::Raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC,
                                    IPPROTO_ICMP);
            // Remembers whether the system granted the socket, which tells a missing permission
            // apart from a probe that had a socket and still failed.
            opened = fd >= 0;
            return fd;
        };
        std::optional<double> answer;
        ASSERT_TRUE(isolatednet::run([&] { answer = LatencyProbe::measure(QStringLiteral("127.0.0.1"), options); }));
        if (!opened)
            continue; // not allowed here: the probe then reports no answer, tested above
        EXPECT_TRUE(answer.has_value()) << (kind == LatencyProbe::SocketKind::Raw ? "raw" : "datagram");
    }
}

namespace {

// A stand-in ping tool: a script that records its arguments and its process
// id, then does what body says.
QString fakePing(const char *name, const QString &body)
{
    const QString dir = testenv::scratchDir() + QStringLiteral("/fake-ping");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Both values are filled in by one arg call, so percent signs in body, as in "0% packet loss",
    // are not taken for place markers. printf writes one argument per line, which keeps an
    // argument with spaces distinguishable from two arguments. The path stands in single quotes in
    // the script and so must not contain one.
    f.write(QStringLiteral("#!/bin/sh\necho $$ > '%1.pid'\nprintf '%s\\n' \"$@\" > '%1.args'\n%2\n")
                .arg(path, body)
                .toUtf8());
    // Closing writes out the buffered text and gives up the write handle before the script is run.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A missing file reads as empty. A tool that never ran therefore fails the argument comparison,
// and its process id becomes 0.
QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Leaves the ping program as the one remaining way to an answer.
LatencyProbe::Options refusedSockets(const QString &pingProgram)
{
    LatencyProbe::Options options;
    options.openSocket = [](LatencyProbe::SocketKind) { return -1; };
    options.pingProgram = pingProgram;
    return options;
}

} // namespace

// Both ICMP sockets refused (a user outside net.ipv4.ping_group_range, as in
// many containers): the ping tool answers in their place.
TEST(LatencyProbe, RefusedSocketsFallBackToThePingTool)
{
    // The first body is a full ping output in which "time 0ms" and the rtt summary also look like
    // timings; the expected 12.345 comes from the reply line. The last body puts the bytes FF and
    // FE where the number belongs, which must give no answer rather than a wrong value.
    const struct
    {
        const char *name;
        const char *body;
        std::optional<double> ms;
    } cases[] = {
        {"reply", "echo 'PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.'\n"
                  "echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=12.345 ms'\n"
                  "echo '1 packets transmitted, 1 received, 0% packet loss, time 0ms'\n"
                  "echo 'rtt min/avg/max/mdev = 12.345/12.345/12.345/0.000 ms'",
         12.345},
        {"fast reply", "echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.3 ms'", 0.3},
        {"no reply", "echo '1 packets transmitted, 0 received, 100% packet loss, time 0ms'\nexit 1", std::nullopt},
        {"nothing printed", "exit 2", std::nullopt},
        {"not UTF-8", "printf 'time=\\377\\376 ms\\n'", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the array numbers the scripts ping0 to ping4, so each
        // case has its own record files. The readable names contain spaces and serve for the trace
        // alone.
        const QByteArray name = "ping" + QByteArray::number(int(&c - cases));
        const QString tool = fakePing(name.constData(), QString::fromUtf8(c.body));
        const std::optional<double> ms = LatencyProbe::measure(QStringLiteral("127.0.0.1"), refusedSockets(tool));
        EXPECT_EQ(ms.has_value(), c.ms.has_value());
        if (ms && c.ms) {
            EXPECT_DOUBLE_EQ(*ms, *c.ms);
        }
        // One echo request, numeric output, the address as its own last argument.
        EXPECT_EQ(fileText(tool + QStringLiteral(".args")), QByteArray("-n\n-c\n1\n-W\n1\n127.0.0.1\n"));
    }
}

TEST(LatencyProbe, APingToolThatHangsIsEndedAtTheTimeLimit)
{
    // The line stops after "time=", so there is partial output but no number to accept. exec
    // replaces the shell with sleep under the same process id, so the recorded id is that of the
    // process that hangs.
    const QString tool = fakePing("hanging", QStringLiteral("echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time='\nexec sleep 60"));
    EXPECT_FALSE(LatencyProbe::measure(QStringLiteral("127.0.0.1"), refusedSockets(tool)));
    const int pid = fileText(tool + QStringLiteral(".pid")).trimmed().toInt();
    // Needed before kill: id 0 would address the test's own process group, and the check below
    // would then say nothing about the tool.
    ASSERT_GT(pid, 0);
    // Ended and reaped: no process of that id is left.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(LatencyProbeRoot, TheSystemPingToolAnswersWhenTheSocketsAreRefused)
{
    if (!testenv::isRoot())
        GTEST_SKIP() << "needs root";
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/ping")) && !QFileInfo::exists(QStringLiteral("/bin/ping")))
        GTEST_SKIP() << "Debian's ping (iputils-ping) is not installed";
    LatencyProbe::Options options;
    // pingProgram keeps its default here, so the probe has to find the installed tool by itself.
    options.openSocket = [](LatencyProbe::SocketKind) { return -1; };
    std::optional<double> loopback, silent;
    ASSERT_TRUE(isolatednet::run([&] {
        loopback = LatencyProbe::measure(QStringLiteral("127.0.0.1"), options);
        silent = LatencyProbe::measure(isolatednet::kSilentAddress, options);
    }));
    ASSERT_TRUE(loopback.has_value());
    // Stricter than the socket test, because a parsed 0 would be reported as no answer by
    // latencyValue below.
    EXPECT_GT(*loopback, 0.0);
    EXPECT_LT(LatencyProbe::latencyValue(loopback), LatencyProbe::kNoAnswer);
    EXPECT_FALSE(silent.has_value());
}
