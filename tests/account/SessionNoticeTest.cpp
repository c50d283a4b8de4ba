#include "AccountFixture.h"

namespace {

using SessionGui = AccountGuiFixture;

TEST_F(SessionGui, AnExpiredSessionTellsTheUserOnceOverTheMainWindow)
{
    signIn();
    demo->expireSessions();
    QString failure;
    manager->fetchServerTime([] {}, [&](const QString &m) { failure = m; });
    ASSERT_TRUE(testenv::waitUntil([&] { return !failure.isEmpty(); }, 20000));
    EXPECT_EQ(hudText(), "登录已失效，请重新登录");
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(vpnStops, 1);

    clearHuds();
    ASSERT_EQ(hudText(), "");
    manager->handleTokenInvalid(QStringLiteral("again"));
    EXPECT_EQ(hudText(), "") << "nobody signed in: nothing to tell";
}

TEST_F(SessionGui, AnExpiredSessionWithoutAMessageAsksToSignInAgain)
{
    signIn();
    manager->handleTokenInvalid(QString());
    EXPECT_EQ(hudText(), "请重新登录");
    EXPECT_FALSE(manager->isSignedIn());
}

} // namespace
