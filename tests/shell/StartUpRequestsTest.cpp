#include "ShellFixture.h"

#include "StartUpRequests.h"

namespace {

// A base that takes the connection and drops it.
class StartUpRequestsTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        dead = std::make_unique<FakeService>();
        dead->route("mac/config/testconnect", FakeService::Reply::of(FakeService::Mode::Drop));
        ASSERT_TRUE(dead->start());
        DomainManager::shared().setRetryDelayScaleForTesting(1000.0); // no second round in a test
    }
    void TearDown() override
    {
        dead->stop();
        DomainManager::shared().resetForTesting();
        DomainManager::shared().setRetryDelayScaleForTesting(1.0);
        ShellFixture::TearDown();
    }

    void useBases(const QStringList &bases)
    {
        nlohmann::json settings = service->clientSettings(bases);
        settings["zip_password"] = "shell-test-zip";
        DeploymentSettings::shared().setValues(settings);
    }

    std::unique_ptr<FakeService> dead;
};

const std::vector<std::string> kStartUpPaths = {"mac/member/getServerTime", "mac/Config/GetConfig",
                                                "mac/game/GetGameFiles", "mac/version/update",
                                                "mac/channel/install"};

} // namespace

TEST_F(StartUpRequestsTest, AfterADeadFirstBaseEveryRequestGoesOnceToTheLiveOne)
{
    useBases({dead->baseUrl(), service->baseUrl(), dead->baseUrl()});
    startUpRequests();
    ASSERT_TRUE(testenv::waitUntil(
        [&] {
            for (const std::string &path : kStartUpPaths)
                if (service->requests(path).empty())
                    return false;
            return true;
        },
        30000));
    testenv::waitUntil([] { return false; }, 300); // anything more would arrive now

    ASSERT_EQ(dead->requests().size(), 1u);
    const auto liveTest = service->requests("mac/config/testconnect");
    ASSERT_EQ(liveTest.size(), 1u);
    EXPECT_LE(dead->requests()[0].time, liveTest[0].time);
    for (const std::string &path : kStartUpPaths) {
        SCOPED_TRACE(path);
        const auto requests = service->requests(path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_LE(liveTest[0].time, requests[0].time);
        EXPECT_TRUE(requests[0].rejection.empty()) << requests[0].rejection;
    }
    // Nobody is signed in: the user information is asked for member 0.
    EXPECT_EQ(service->requests("mac/member/getServerTime")[0].params.value(QStringLiteral("member_id")).toString(),
              QStringLiteral("0"));
}

TEST_F(StartUpRequestsTest, WithoutAnyBaseNothingElseIsAsked)
{
    useBases({dead->baseUrl(), dead->baseUrl(), dead->baseUrl()});
    startUpRequests();
    ASSERT_TRUE(testenv::waitUntil([&] { return dead->requests().size() == 3; }, 30000));
    testenv::waitUntil([] { return false; }, 300);
    EXPECT_EQ(dead->requests().size(), 3u);
    EXPECT_TRUE(service->requests().empty());
}
