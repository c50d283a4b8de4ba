#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

#include <netinet/in.h>
#include <sys/socket.h>

#include "IsolatedNetwork.h"
#include "LatencyProbe.h"
#include "TestEnv.h"

TEST(LatencyProbe, ReportedValueIsRoundedOrNoAnswer)
{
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

TEST(LatencyProbe, NoSocketMeansNoAnswer)
{
    std::vector<LatencyProbe::SocketKind> tried;
    LatencyProbe::Options options;
    options.openSocket = [&](LatencyProbe::SocketKind kind) {
        tried.push_back(kind);
        return -1;
    };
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
    ASSERT_TRUE(isolatednet::run([&] {
        loopback = LatencyProbe::measure(QStringLiteral("127.0.0.1"));
        silent = LatencyProbe::measure(isolatednet::kSilentAddress);
        loopbackValue = pingLatency(QStringLiteral("127.0.0.1"));
        silentValue = pingLatency(isolatednet::kSilentAddress);
    }));
    ASSERT_TRUE(loopback.has_value());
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
        options.openSocket = [&](LatencyProbe::SocketKind asked) {
            if (asked != kind)
                return -1;
            const int fd = ::socket(AF_INET, (kind == LatencyProbe::SocketKind::Raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC,
                                    IPPROTO_ICMP);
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
