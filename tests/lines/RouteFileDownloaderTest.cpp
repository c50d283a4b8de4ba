/*
 * Runs the route file downloader and the error log reporter against the fake service and checks
 * outcomes, stored files and request counts. A route file is named after the MD5 of its content,
 * so the fixture serves a body, derives the name from it and removes the stored file at the end.
 * Request counts show whether the network was used at all, which the outcome alone cannot tell.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "ErrorLogReporter.h"
#include "LinesTestSupport.h"
#include "RouteFileDownloader.h"

using namespace linestest;
using Outcome = RouteFileDownloader::Outcome;

class RouteFileDownloaderTest : public ServiceFixture
{
public:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // Random content gives a new MD5 each time, so no earlier file can turn an expected Stored
        // into Present.
        body = ("1.0.0.0/24\n" + QUuid::createUuid().toString()).toUtf8();
        name = md5Hex(body);
        serve("files/route.txt", body);
    }
    void TearDown() override
    {
        QFile::remove(RouteFileDownloader::routeFilePath(name));
        ServiceFixture::TearDown();
    }

    // Turns the callback into a return value by waiting for it. If the wait runs out it also
    // returns Failed, but the test has then already been marked as failed.
    Outcome download(const QString &url, const QString &fileName)
    {
        std::optional<Outcome> outcome;
        RouteFileDownloader::shared().downloadRouteFile(url, fileName, [&](Outcome o) { outcome = o; });
        EXPECT_TRUE(testenv::waitUntil([&] { return outcome.has_value(); }, 20000));
        return outcome.value_or(Outcome::Failed);
    }

    QByteArray body;
    QString name;
};

TEST_F(RouteFileDownloaderTest, StoresTheFileOnceAndThenFindsIt)
{
    const QString path = RouteFileDownloader::routeFilePath(name);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/route") + name + QStringLiteral(".txt")));
    EXPECT_EQ(download(fileUrl("files/route.txt"), name), Outcome::Stored);
    EXPECT_EQ(readFile(path), body);
    // Answered from the file on disk, so the request count below stays at 1.
    EXPECT_EQ(download(fileUrl("files/route.txt"), name), Outcome::Present);
    EXPECT_EQ(fileRequests("files/route.txt"), 1u);
}

TEST_F(RouteFileDownloaderTest, UpperCaseNameMatchesToo)
{
    const QString upper = name.toUpper();
    EXPECT_EQ(download(fileUrl("files/route.txt"), upper), Outcome::Stored);
    EXPECT_TRUE(QFile::exists(RouteFileDownloader::routeFilePath(upper)));
    // TearDown removes the path built from the lower-case name, so the one built from the
    // upper-case name is removed here.
    QFile::remove(RouteFileDownloader::routeFilePath(upper));
}

TEST_F(RouteFileDownloaderTest, FailedDownloadsLeaveNoFileAndAreTriedAgain)
{
    serve("files/other.txt", "not the announced content");
    const struct { const char *what; std::string path; } cases[] = {
        {"body with another MD5", "files/other.txt"},
        {"missing file (404)", "files/missing.txt"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(download(fileUrl(c.path), name), Outcome::Failed) << c.what;
        EXPECT_FALSE(QFile::exists(RouteFileDownloader::routeFilePath(name))) << c.what;
    }
    // The same name succeeds after two failures, so a failed attempt must not block later ones.
    EXPECT_EQ(download(fileUrl("files/route.txt"), name), Outcome::Stored);
}

TEST_F(RouteFileDownloaderTest, RefusesBadNamesAndAddresses)
{
    // Each case pairs one bad value with an otherwise good one, so the refusal has a single cause.
    // The first name would lead out of the folder if it were used in a path.
    const struct { const char *what; QString url; QString name; } cases[] = {
        {"name with a slash", fileUrl("files/route.txt"), QStringLiteral("../../x")},
        {"name that is no MD5", fileUrl("files/route.txt"), QStringLiteral("routes")},
        {"empty name", fileUrl("files/route.txt"), QString()},
        {"empty address", QString(), name},
        {"file address", QStringLiteral("file:///etc/passwd"), name},
    };
    for (const auto &c : cases)
        EXPECT_EQ(download(c.url, c.name), Outcome::Refused) << c.what;
    // Refusal has to come before any request is sent.
    EXPECT_EQ(fileRequests("files/route.txt"), 0u);
}

TEST_F(RouteFileDownloaderTest, PlainHttpOnlyWhenTheDeploymentAllowsIt)
{
    // Starts from the current settings and changes one of them. The same address and name give
    // Stored in the first test, so this setting alone causes the refusal.
    nlohmann::json settings = DeploymentSettings::shared().values();
    settings[SettingKey::AllowPlainHttp] = false;
    DeploymentSettings::shared().setValues(settings);
    EXPECT_EQ(download(fileUrl("files/route.txt"), name), Outcome::Refused);
    EXPECT_EQ(fileRequests("files/route.txt"), 0u);
}

TEST_F(RouteFileDownloaderTest, OverlappingCallsFetchOnce)
{
    // The three calls start before any events are processed here, so they overlap. One fetches and
    // the other two report InProgress; the order of the answers is left open.
    std::vector<Outcome> outcomes;
    for (int i = 0; i < 3; ++i)
        RouteFileDownloader::shared().downloadRouteFile(fileUrl("files/route.txt"), name,
                                                        [&](Outcome o) { outcomes.push_back(o); });
    ASSERT_TRUE(testenv::waitUntil([&] { return outcomes.size() == 3; }, 20000));
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::Stored), 1);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::InProgress), 2);
    EXPECT_EQ(fileRequests("files/route.txt"), 1u);
}

class ErrorLogReporterTest : public ServiceFixture
{
};

TEST_F(ErrorLogReporterTest, CarriesCodeMessageAndType)
{
    service->route("mac/Report/ErrorLog", FakeService::Reply::ok(nlohmann::json::object()));
    // Outer blanks are removed and inner ones become plus signs. An empty code and message are
    // still reported.
    const struct { QString code; QString message; const char *sentMessage; } cases[] = {
        {QStringLiteral("2000"), QStringLiteral(" 100301 heartbeat refused "), "100301+heartbeat+refused"},
        {QString(), QString(), ""},
    };
    for (const auto &c : cases) {
        // Clears the previous case's request, so that waiting for exactly one cannot succeed too
        // early.
        service->clearRequests();
        ErrorLogReporter::reportErrorLog(c.code, c.message);
        ASSERT_TRUE(testenv::waitUntil([&] { return service->requests("mac/Report/ErrorLog").size() == 1; }, 20000));
        const auto request = service->requests("mac/Report/ErrorLog")[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_TRUE(request.rejection.empty()) << request.rejection;
        EXPECT_EQ(request.params.value("error_code").toString(), c.code);
        EXPECT_EQ(request.params.value("error_msg").toString(), QString::fromUtf8(c.sentMessage));
        // The type is the same for both cases because the caller does not supply it.
        EXPECT_EQ(request.params.value("error_type").toString(), "40000");
    }
}
