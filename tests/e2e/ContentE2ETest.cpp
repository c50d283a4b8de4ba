// The real client against the development service's content: once the
// service has answered at start-up, the client asks for the messages and
// links and fetches the banner pictures they name.

#include <gtest/gtest.h>

#include <QDir>

#include <memory>

#include "ClientProcess.h"
#include "DemoContent.h"
#include "FakeService.h"
#include "TestEnv.h"

namespace {

class ContentE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DemoClient made = DemoClient::make(QStringLiteral("e2e-content-"), [](FakeService &s) { installDemoContent(s); });
        service = std::move(made.service);
        ASSERT_TRUE(made.ok);
        home = made.folder.home;
        settingsPath = made.folder.settingsPath;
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
