/*
 * Drives the search for a working API base address against local fake services. The candidates
 * come from the settings and are probed in order: a good reply sets the domain and runs the
 * callback, and a failed one is logged before the next is tried. The fixture's tests call useBases
 * before run and then wait for the callback, which may come after run has returned. The captured
 * log lines show which candidates were tried and how they ended.
 */
#include "PipelineFixture.h"

#include <QMutex>
#include <QRegularExpression>
#include <QtConcurrent>

#include "AppConfig.h"
#include "LogManager.h"

namespace {

// Collects the lines the failover writes to the system log.
class SystemLogCapture
{
public:
    SystemLogCapture()
    {
        setSystemLogHook([this](const QString &line) {
            QMutexLocker lock(&mutex);
            lines << line;
        });
    }
    // The hook holds a pointer to this object, so it has to be cleared before the object goes.
    ~SystemLogCapture() { setSystemLogHook(nullptr); }
    // Returns a copy and leaves the lines in place, so it can be polled in a wait and read again
    // later from the first line.
    QStringList take()
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    QMutex mutex;
    QStringList lines;
};

// The tests count on nothing listening on this port, so a probe there fails.
const QString kDead = QStringLiteral("http://127.0.0.1:1");

} // namespace

class Failover : public PipelineFixture
{
protected:
    void SetUp() override
    {
        PipelineFixture::SetUp();
        service->route("mac/config/testconnect", FakeService::Reply::ok(nlohmann::json::object()));
    }
    void useBases(const QStringList &bases) { DeploymentSettings::shared().setValues(service->clientSettings(bases)); }

    // Runs the failover from a background thread, as start-up does.
    void run(std::atomic<int> &completions)
    {
        // The callback refers to the caller's counter, which must live until the search is over;
        // waiting here covers only the getDomain call itself.
        auto f = QtConcurrent::run([&] { DomainManager::shared().getDomain([&] { ++completions; }); });
        f.waitForFinished();
    }
};

TEST_F(Failover, DefaultBaseUntilACandidatePasses)
{
    useBases({service->baseUrl() + "/", kDead});
    // Before any search the first configured base is used. It is set with a trailing slash, and
    // the result must not have two.
    EXPECT_EQ(AppConfig::URLConfigClass::shared().apiBaseURL(), service->baseUrl() + "/");
    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }));
    EXPECT_EQ(DomainManager::shared().domain(), service->baseUrl());
    EXPECT_EQ(AppConfig::URLConfigClass::shared().apiBaseURL(), service->baseUrl() + "/");
    // Polled because the line may be logged after the callback. The exact match also shows that
    // the second candidate was not tried.
    EXPECT_TRUE(testenv::waitUntil([&] { return capture.take() == QStringList{"API 1 success"}; }));
    const auto probes = service->requests("mac/config/testconnect");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].method, "POST");
}

TEST_F(Failover, PassesADeadFirstCandidateAndSkipsListReplies)
{
    FakeService listing(service->keys());
    ASSERT_TRUE(listing.start());
    // The reply is a success, but its data is a list where the probe needs an object, so the
    // candidate must still fail.
    listing.route("mac/config/testconnect", FakeService::Reply::ok(nlohmann::json::array({nlohmann::json::object()})));
    useBases({kDead, listing.baseUrl(), service->baseUrl()});
    session.token = "tok";

    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }, 20000));
    EXPECT_EQ(AppConfig::URLConfigClass::shared().apiBaseURL(), service->baseUrl() + "/");
    const QStringList lines = capture.take();
    // The dead address gives an error line and a fail line, the list reply only a fail line, and
    // the last candidate a success line: 2 + 1 + 1 = 4.
    ASSERT_EQ(lines.size(), 4) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].startsWith("getDomainFromAPI Domain:" + kDead + " error, "));
    // With no connection there is no reply to print, so the last part is nil; a refusal by the
    // service has the nil in the error's place instead.
    EXPECT_TRUE(lines[0].endsWith(", nil"));
    EXPECT_EQ(lines[1], "API 1 fail");
    EXPECT_EQ(lines[2], "API 2 fail"); // a list reply: no error line before it
    EXPECT_EQ(lines[3], "API 3 success");
    // The probe carries no token.
    EXPECT_FALSE(service->requests("mac/config/testconnect")[0].params.contains("token"));
}

TEST_F(Failover, RefusalLogsTheEnvelopeAndNeverSignsOut)
{
    FakeService refusing(service->keys());
    ASSERT_TRUE(refusing.start());
    refusing.route("mac/config/testconnect", FakeService::Reply::error(100102, "expired"));
    useBases({refusing.baseUrl(), service->baseUrl()});
    // Set so that there is a session which the refusal could end.
    session.token = "tok";
    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }));
    const QStringList lines = capture.take();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(" error, nil, BaseResponse(code: 100102")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "API 1 fail");
    EXPECT_TRUE(session.invalidMessages.isEmpty());
}

TEST_F(Failover, AllCandidatesFailThenARetryFindsTheService)
{
    // Shortens the waits between rounds. The manager is shared by the whole process, so the scale
    // is put back to 1.0 at the end.
    DomainManager::shared().setRetryDelayScaleForTesting(0.01);
    useBases({kDead, kDead, kDead});
    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    ASSERT_TRUE(testenv::waitUntil([&] { return capture.take().contains("API 3 fail"); }, 20000));
    EXPECT_EQ(completions, 0);
    const QStringList lines = capture.take();
    // Three dead candidates log two lines each, which makes six. Later rounds may already have
    // added more, so only the first six are compared.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines.mid(0, 6).filter(QRegularExpression("^API ")).join(","), QStringLiteral("API 1 fail,API 2 fail,API 3 fail"));
    EXPECT_EQ(AppConfig::URLConfigClass::shared().apiBaseURL(), kDead + "/");

    // The service comes back: a later round passes and the continuation runs once.
    useBases({kDead, service->baseUrl(), kDead});
    DomainManager::shared().retryNow();
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }, 20000));
    // Gives a second callback time to arrive, so the count of 1 means once and not just once so
    // far.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(DomainManager::shared().domain(), service->baseUrl());
    DomainManager::shared().setRetryDelayScaleForTesting(1.0);
}

TEST(FailoverDelays, GrowAndAreBounded)
{
    EXPECT_EQ(DomainManager::retryDelayMs(1), 5000);
    EXPECT_EQ(DomainManager::retryDelayMs(2), 10000);
    // A late attempt is held at 300000 ms, five minutes.
    EXPECT_EQ(DomainManager::retryDelayMs(50), 300000);
}

TEST_F(Failover, AHostileProbeReplyFailsThatCandidateOnly)
{
    // A success envelope with a member nested 50,000 deep: refused before it
    // is walked, so the candidate fails and the next one is tried.
    FakeService hostile(service->keys());
    ASSERT_TRUE(hostile.start());
    FakeService::Reply deep = FakeService::Reply::of(FakeService::Mode::Raw);
    // The brackets are balanced, so the text is well-formed JSON and only its depth can be the
    // reason for refusing it.
    deep.raw = R"({"code":100100,"message":"ok","data":"","x":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
    hostile.route("mac/config/testconnect", deep);
    useBases({hostile.baseUrl(), service->baseUrl()});
    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }));
    EXPECT_EQ(DomainManager::shared().domain(), service->baseUrl());
    const QStringList lines = capture.take();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("nested deeper than")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "API 1 fail");
}

TEST_F(Failover, AProbeThatNeverAnswersEndsAtTheProbeLimit)
{
    // The first candidate accepts the probe and holds it; the failover moves
    // on at the probe's own limit, while that candidate still holds it.
    FakeService silent(service->keys());
    ASSERT_TRUE(silent.start());
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    silent.route("mac/config/testconnect", [&](const FakeService::Request &) {
        held = true;
        // Ends by itself after 3000 steps of 10 ms, about 30 seconds, so a failed test cannot hold
        // the service forever.
        for (int i = 0; i < 3000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FakeService::Reply::ok(nlohmann::json::object());
    });
    useBases({silent.baseUrl(), service->baseUrl()});
    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    // The ordinary request limit would end the probe only after this wait.
    static_assert(VQNetWork::kProbeTimeoutMs + 2000 < VQNetWork::kRequestTimeoutMs);
    // The wait ends before the ordinary request limit could, so passing shows that the shorter
    // probe limit was at work.
    const bool passed = testenv::waitUntil([&] { return completions == 1; }, VQNetWork::kRequestTimeoutMs - 1000);
    // Released before the assertion, because a failed ASSERT leaves the test at once and the
    // handler would go on holding the probe.
    release = true;
    ASSERT_TRUE(passed);
    EXPECT_TRUE(held.load());
    EXPECT_EQ(DomainManager::shared().domain(), service->baseUrl());
    const QStringList lines = capture.take();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("timed out")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "API 1 fail");
}
