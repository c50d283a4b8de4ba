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
    ~SystemLogCapture() { setSystemLogHook(nullptr); }
    QStringList take()
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    QMutex mutex;
    QStringList lines;
};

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
        auto f = QtConcurrent::run([&] { DomainManager::shared().getDomain([&] { ++completions; }); });
        f.waitForFinished();
    }
};

TEST_F(Failover, DefaultBaseUntilACandidatePasses)
{
    useBases({service->baseUrl() + "/", kDead});
    EXPECT_EQ(AppConfig::URLConfigClass::shared().apiBaseURL(), service->baseUrl() + "/");
    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }));
    EXPECT_EQ(DomainManager::shared().domain(), service->baseUrl());
    EXPECT_EQ(AppConfig::URLConfigClass::shared().apiBaseURL(), service->baseUrl() + "/");
    EXPECT_TRUE(testenv::waitUntil([&] { return capture.take() == QStringList{"API 1 success"}; }));
    const auto probes = service->requests("mac/config/testconnect");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].method, "POST");
}

TEST_F(Failover, PassesADeadFirstCandidateAndSkipsListReplies)
{
    FakeService listing(service->keys());
    ASSERT_TRUE(listing.start());
    listing.route("mac/config/testconnect", FakeService::Reply::ok(nlohmann::json::array({nlohmann::json::object()})));
    useBases({kDead, listing.baseUrl(), service->baseUrl()});
    session.token = "tok";

    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }, 20000));
    EXPECT_EQ(AppConfig::URLConfigClass::shared().apiBaseURL(), service->baseUrl() + "/");
    const QStringList lines = capture.take();
    ASSERT_EQ(lines.size(), 4) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].startsWith("getDomainFromAPI Domain:" + kDead + " error, "));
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
    DomainManager::shared().setRetryDelayScaleForTesting(0.01);
    useBases({kDead, kDead, kDead});
    std::atomic<int> completions{0};
    SystemLogCapture capture;
    run(completions);
    ASSERT_TRUE(testenv::waitUntil([&] { return capture.take().contains("API 3 fail"); }, 20000));
    EXPECT_EQ(completions, 0);
    const QStringList lines = capture.take();
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines.mid(0, 6).filter(QRegularExpression("^API ")).join(","), QStringLiteral("API 1 fail,API 2 fail,API 3 fail"));
    EXPECT_EQ(AppConfig::URLConfigClass::shared().apiBaseURL(), kDead + "/");

    // The service comes back: a later round passes and the continuation runs once.
    useBases({kDead, service->baseUrl(), kDead});
    DomainManager::shared().retryNow();
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }, 20000));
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
    EXPECT_EQ(DomainManager::retryDelayMs(50), 300000);
}
