#pragma once

#include "PageHelpers.h"

#include "DemoSecondSet.h"
#include "UserManager.h"
#include "VQNetWork.h"

#include <QSignalSpy>

// The account pages' fixture with the second set's routes of the development
// service and a user manager over the test store as the process's one.
class SecondSetGui : public AccountGuiFixture
{
protected:
    void SetUp() override
    {
        AccountGuiFixture::SetUp();
        installDemoSecondSet(*service, demo);
        VQNetWork::shared().removeHeader(QStringLiteral("Authorization"));
        users = std::make_unique<UserManager>(*store);
        UserManager::setShared(users.get());
        auto &center = NotificationCenter::defaultCenter();
        center.addObserver(NotificationName::login(), &observerContext, [this](const Notification &) { ++loginPosts; });
        center.addObserver(NotificationName::logout(), &observerContext, [this](const Notification &) { ++logoutPosts; });
        center.addObserver(QString::fromLatin1(UserManager::kUpdateUserInfo), &observerContext,
                           [this](const Notification &) { ++updatePosts; });
    }

    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObservers(&observerContext);
        AccountGuiFixture::TearDown();
        UserManager::setShared(nullptr);
        users.reset();
        VQNetWork::shared().removeHeader(QStringLiteral("Authorization"));
    }

    // The "Authorization" header the API client sends; none when absent.
    static std::optional<QString> authorization()
    {
        const auto header = VQNetWork::shared().header();
        const auto it = header.constFind(QStringLiteral("Authorization"));
        return it == header.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

    // Requests to the second set's shared path.
    size_t indexRequests() const { return service->requests("mac/Index/Index").size(); }

    // Waits until n requests to the shared path have been answered (the
    // fake logs a request before it answers, so let the reply arrive too).
    bool waitForIndexRequests(size_t n)
    {
        return testenv::waitUntil([&] { return indexRequests() >= n; }, 20000);
    }

    // Signs the demo account in through the service and makes it the user.
    UserInfo signInSecondSet(const QString &phone = QString::fromLatin1(DemoAccount::kDemoPhone),
                             const QString &password = QString::fromLatin1(DemoAccount::kDemoPassword))
    {
        std::optional<UserInfo> signedIn;
        bool done = false;
        VQNetWork::shared().sendRequest<UserInfo>(
            service->baseUrl() + QStringLiteral("/mac/Index/Index"), VQNetWork::Method::Post,
            {{QStringLiteral("phone"), phone}, {QStringLiteral("password"), password},
             {QStringLiteral("username"), QString()}, {QStringLiteral("company_name"), QString()}},
            [&](const NetworkResult<UserInfo> &r) {
                if (r.isObject())
                    signedIn = r.object;
                done = true;
            });
        EXPECT_TRUE(testenv::waitUntil([&] { return done; }, 20000));
        EXPECT_TRUE(signedIn && !signedIn->token.isEmpty());
        users->setUserInfo(signedIn.value_or(UserInfo()));
        return signedIn.value_or(UserInfo());
    }

    std::unique_ptr<UserManager> users;
    QObject observerContext;
    int loginPosts = 0;
    int logoutPosts = 0;
    int updatePosts = 0;
};
