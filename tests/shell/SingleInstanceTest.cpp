#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QUuid>

#include "LogManager.h"
#include "SingleInstance.h"
#include "TestEnv.h"
#include "../core/CoreTestSupport.h"

namespace {

QString socketPath()
{
    return testenv::scratchDir() + QStringLiteral("/si-") + QUuid::createUuid().toString(QUuid::Id128).left(8) +
           QStringLiteral(".sock");
}

} // namespace

TEST(SingleInstanceTest, ASecondStartBringsTheFirstForwardAndEnds)
{
    const QString path = socketPath();
    SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    EXPECT_TRUE(first.isPrimary());
    QSignalSpy asked(&first, &SingleInstance::activationRequested);

    SingleInstance second(path);
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.isPrimary());
    EXPECT_TRUE(testenv::waitUntil([&] { return asked.count() == 1; }));
}

TEST(SingleInstanceTest, AFileLeftBehindIsReplaced)
{
    const QString path = socketPath();
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance instance(path);
    EXPECT_TRUE(instance.claim());
    EXPECT_TRUE(instance.isPrimary());
}

// The turn two starts at the same moment take is held only while its holder
// runs: a lock file left by a process that is gone (here one of another
// machine sharing the folder) is no turn, and the start does not wait for it.
TEST(SingleInstanceTest, ALockFileLeftBehindIsNoTurnToWaitFor)
{
    LogManager::shared();
    const QString path = socketPath();
    {
        QFile left(path + QStringLiteral(".lock"));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write("4242\nVelto\nanother-machine\n");
    }
    const QString busy = QStringLiteral("single instance: the lock is busy");
    const int before = coretest::logCount(busy);
    SingleInstance instance(path);
    EXPECT_TRUE(instance.claim());
    EXPECT_TRUE(instance.isPrimary());
    EXPECT_EQ(coretest::logCount(busy), before);

    // A second start still takes its turn after the first and is sent away.
    SingleInstance second(path);
    EXPECT_FALSE(second.claim());
    EXPECT_EQ(coretest::logCount(busy), before);
}

TEST(SingleInstanceTest, OtherMessagesDoNothing)
{
    const QString path = socketPath();
    SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    QSignalSpy asked(&first, &SingleInstance::activationRequested);

    QLocalSocket peer;
    peer.connectToServer(path);
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.write("quit\n");
    peer.flush();
    testenv::waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 2000);
    EXPECT_EQ(asked.count(), 0);
}
