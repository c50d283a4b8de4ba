/*
 * Checks the fixed notification names and the process-wide center that delivers posts to
 * observers. An observer is registered with a name, a context object and a handler, and goes away
 * when its context is destroyed. A post from the main thread runs the handlers before it returns,
 * while one from another thread is queued for the main thread. Since the center is shared, the
 * tests rely on local contexts to leave no observers behind.
 */
#include <gtest/gtest.h>

#include "QtPrint.h"

#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "TestEnv.h"

#include <QThread>

#include <atomic>
#include <thread>

TEST(NotificationNames, SharedNamesHaveTheirExactValues)
{
    EXPECT_EQ(NotificationName::LoginSuccess(), QStringLiteral("LoginSuccess"));
    EXPECT_EQ(NotificationName::kLoginOutSuccess(), QStringLiteral("kLoginOutSuccess"));
    EXPECT_EQ(NotificationName::GetUserInfoSuccess(), QStringLiteral("GetUserInfoSuccess"));
    EXPECT_EQ(NotificationName::stopForHB(), QStringLiteral("stopForHB"));
    EXPECT_EQ(NotificationName::remoteConfig(), QStringLiteral("remoteConfig"));
    // Compares addresses: repeated calls must return the same string object, not equal copies.
    EXPECT_EQ(&NotificationName::remoteConfig(), &NotificationName::remoteConfig());
}

TEST(NotificationCenter, DeliversToObserversOfTheSameTextAndPassesTheObject)
{
    auto &center = NotificationCenter::defaultCenter();
    QObject context;
    QList<QVariant> seen;
    // Registered with a literal but posted through the named constant, so the match goes by text.
    // The observer of the other name would add a second entry if it were called.
    center.addObserver(QStringLiteral("kLoginOutSuccess"), &context,
                       [&](const Notification &n) { seen << n.object; });
    center.addObserver(QStringLiteral("other"), &context, [&](const Notification &) { seen << QStringLiteral("x"); });
    center.post(NotificationName::kLoginOutSuccess(), true);
    ASSERT_EQ(seen.size(), 1); // delivered at once on the main thread
    EXPECT_EQ(seen.first(), QVariant(true));
}

TEST(NotificationCenter, ObserversGoAwayWithTheirContext)
{
    auto &center = NotificationCenter::defaultCenter();
    const QString name = QStringLiteral("test.context");
    int calls = 0;
    auto *context = new QObject;
    center.addObserver(name, context, [&](const Notification &) { ++calls; });
    EXPECT_EQ(center.observerCount(name), 1);
    delete context;
    EXPECT_EQ(center.observerCount(name), 0);
    center.post(name);
    EXPECT_EQ(calls, 0);

    QObject kept;
    const auto token = center.addObserver(name, &kept, [&](const Notification &) { ++calls; });
    // The handlers add 1 and 10, so the sum tells which of them ran: 10 means that the token
    // removed just its own observer, although both share name and context.
    center.addObserver(name, &kept, [&](const Notification &) { calls += 10; });
    center.removeObserver(token);
    center.post(name);
    EXPECT_EQ(calls, 10);
    center.removeObservers(&kept, name);
    center.post(name);
    EXPECT_EQ(calls, 10);
}

TEST(NotificationCenter, PostsFromOtherThreadsArriveOnTheMainThread)
{
    auto &center = NotificationCenter::defaultCenter();
    const QString name = QStringLiteral("test.thread");
    QObject context;
    // Atomic, so that a handler run on the poster's thread by mistake would still be counted
    // properly.
    std::atomic<int> calls{0};
    QThread *deliveredOn = nullptr;
    center.addObserver(name, &context, [&](const Notification &n) {
        deliveredOn = QThread::currentThread();
        EXPECT_EQ(n.userInfo.value(QStringLiteral("k")).toInt(), 7);
        ++calls;
    });
    std::thread poster([&] { center.post(name, QVariant(), {{QStringLiteral("k"), 7}}); });
    poster.join();
    EXPECT_EQ(calls.load(), 0); // queued, not run on the poster's thread
    // Waiting lets the main thread work through its events, and only then is the queued post
    // delivered.
    ASSERT_TRUE(testenv::waitUntil([&] { return calls.load() == 1; }));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

TEST(NotificationCenter, AHandlerMayRemoveALaterObserver)
{
    auto &center = NotificationCenter::defaultCenter();
    const QString name = QStringLiteral("test.reentrant");
    QObject context;
    auto *later = new QObject;
    int laterCalls = 0;
    // Registered first, so it runs before the other one and deletes that one's context in the
    // middle of the post. The center must notice this before the next call; going blindly through
    // a list taken at the start would still run the second handler.
    center.addObserver(name, &context, [&](const Notification &) { delete later; });
    center.addObserver(name, later, [&](const Notification &) { ++laterCalls; });
    center.post(name);
    EXPECT_EQ(laterCalls, 0);
}
