// The real client against the development service's content: once the
// service has answered at start-up, the client asks for the messages and
// links and fetches the banner pictures they name.

#include <gtest/gtest.h>

#include <QDir>

#include <memory>

#include "ClientProcess.h"
#include "DemoAccount.h"
#include "DemoContent.h"
#include "DemoGames.h"
#include "DemoStartup.h"
#include "DeploymentSettings.h"
#include "FakeService.h"
#include "TestEnv.h"

namespace {

class ContentE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DeploymentSettings::shared().setValues({{"zip_password", "e2e-zip-password"}});
        service = std::make_unique<FakeService>();
        service->route("mac/config/testconnect", FakeService::Reply::ok({{"api_domain", ""}, {"web_domain", ""}}));
        DemoAccount::install(*service);
        installDemoGames(*service);
        installDemoStartup(*service);
        installDemoContent(*service);
        ASSERT_TRUE(service->start());
        nlohmann::json settings = service->clientSettings();
        settings["zip_password"] = "e2e-zip-password";
        const ClientFolder made = ClientFolder::make(QStringLiteral("e2e-content-"), settings);
        ASSERT_TRUE(made.ok);
        home = made.home;
        settingsPath = made.settingsPath;
    }
    void TearDown() override { service->stop(); }

    std::unique_ptr<FakeService> service;
    QString home;
    QString settingsPath;
};

} // namespace

TEST_F(ContentE2E, AfterStartUpTheClientAsksForMessagesAndLinksAndLoadsTheBanner)
{
    ClientProcess client(home, settingsPath);
    client.start();
    auto asked = [&](const std::string &path) { return !service->requests(path).empty(); };
    ASSERT_TRUE(testenv::waitUntil([&] { return asked("mac/Message/List") && asked("mac/Config/Links"); }, 30000))
        << client.standardError().toStdString();
    ASSERT_TRUE(testenv::waitUntil([&] { return asked("files/content/banner1.png"); }, 15000));
    for (const std::string &path : {"mac/Message/List", "mac/Config/Links"}) {
        SCOPED_TRACE(path);
        const auto requests = service->requests(path);
        EXPECT_TRUE(requests.front().rejection.empty()) << requests.front().rejection;
        // Asked only after the remote configuration had been answered.
        EXPECT_LE(service->requests("mac/Config/GetConfig").front().time, requests.front().time);
    }
    EXPECT_TRUE(client.terminate());
}
