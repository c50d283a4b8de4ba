// The keyring queue on its own thread against a keyring in memory that can
// be made to refuse: what it refuses stays due and goes again, in order and
// with its newest value only, once the keyring answers again or after a
// back-off; no item is written with what it already holds; a read that is
// refused answers the reads not made yet.

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include "FakeKeychain.h"
#include "KeyringQueue.h"
#include "TestEnv.h"

namespace {

const QString kService = QStringLiteral("velto.queue.test");

// A retry that never comes during a test: only an answered call or
// retryNow() sends the due calls again.
constexpr KeyringQueue::Retry kNoBackOff{600000, 600000};

class KeyringQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { fake = FakeKeychain::install(); }
    void TearDown() override
    {
        queue.reset();
        Keychain::setBackend(nullptr);
    }
    void start(KeyringQueue::Retry retry = kNoBackOff)
    {
        queue = std::make_unique<KeyringQueue>(
            kService, [this](const QList<KeyringQueue::Answer> &a) { heard << a; }, retry);
    }
    void set(bool FakeKeychain::*flag, bool on)
    {
        QMutexLocker lock(&fake->mutex);
        (*fake).*flag = on;
    }
    // The refusals heard so far.
    int refusals() const
    {
        return int(std::count_if(heard.cbegin(), heard.cend(), [](const KeyringQueue::Answer &a) {
            return a.result.status == KeychainBackend::Status::Error;
        }));
    }
    // Waits until the queue has nothing left, its answers heard.
    bool drained()
    {
        return testenv::waitUntil([this] { return queue->remaining() == 0; }, 10000);
    }
    QByteArray item(const QString &key) { return fake->item(kService, key).value_or("(none)"); }

    std::shared_ptr<FakeKeychain> fake;
    std::unique_ptr<KeyringQueue> queue;
    QList<KeyringQueue::Answer> heard;
};

TEST_F(KeyringQueueTest, ARefusedCallAndThoseBehindItGoAgainOnceTheKeyringAnswers)
{
    start();
    set(&FakeKeychain::failWrites, true);
    queue->write(QStringLiteral("a"), "1");
    queue->write(QStringLiteral("b"), "2");
    queue->write(QStringLiteral("c"), "3");
    EXPECT_FALSE(queue->settle(QDeadlineTimer(10000)));
    // One call was made; the two behind it wait untried.
    EXPECT_EQ(fake->takeCalls(), QStringList{QStringLiteral("write a")});
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(queue->remaining(), 3);

    // The keyring answers the next write: what it refused goes after it, in
    // order, the refused one last (read first: had its write been done?).
    set(&FakeKeychain::failWrites, false);
    const quint64 d = queue->write(QStringLiteral("d"), "4");
    ASSERT_TRUE(drained());
    EXPECT_EQ(fake->takeCalls(), (QStringList{"write d", "write b", "write c", "read a", "write a"}));
    for (const auto &[key, value] : {std::pair{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}})
        EXPECT_EQ(item(QLatin1String(key)), QByteArray(value)) << key;
    EXPECT_TRUE(std::any_of(heard.cbegin(), heard.cend(), [d](const KeyringQueue::Answer &a) {
        return a.ticket == d && a.result.ok();
    }));
}

TEST_F(KeyringQueueTest, DueCallsGoAgainAfterABackOff)
{
    start({20, 80});
    set(&FakeKeychain::failWrites, true);
    queue->write(QStringLiteral("a"), "1");
    // Nothing more is handed over: only the back-off tries again.
    ASSERT_TRUE(testenv::waitUntil([this] { return refusals() >= 4; }, 10000));
    set(&FakeKeychain::failWrites, false);
    ASSERT_TRUE(drained());
    EXPECT_EQ(item(QStringLiteral("a")), QByteArray("1"));
}

TEST_F(KeyringQueueTest, RetryNowSendsTheDueCallsAtOnce)
{
    start();
    set(&FakeKeychain::failWrites, true);
    queue->write(QStringLiteral("a"), "1");
    EXPECT_FALSE(queue->settle(QDeadlineTimer(10000)));
    set(&FakeKeychain::failWrites, false);
    queue->retryNow();
    ASSERT_TRUE(drained());
    EXPECT_EQ(item(QStringLiteral("a")), QByteArray("1"));
}

TEST_F(KeyringQueueTest, ADueItemIsWrittenWithItsNewestValueOnly)
{
    start();
    fake->put(kService, QStringLiteral("c"), "old");
    set(&FakeKeychain::failWrites, true);
    queue->write(QStringLiteral("a"), "1");
    queue->write(QStringLiteral("c"), "new");
    EXPECT_FALSE(queue->settle(QDeadlineTimer(10000)));
    // Handed over again while due: the due calls take the newer value and kind.
    queue->write(QStringLiteral("a"), "2");
    queue->remove(QStringLiteral("c"));
    EXPECT_EQ(queue->remaining(), 2);
    set(&FakeKeychain::failWrites, false);
    fake->takeCalls();
    queue->retryNow();
    ASSERT_TRUE(drained());
    EXPECT_EQ(fake->takeCalls(), (QStringList{"remove c", "read a", "write a"}));
    EXPECT_EQ(item(QStringLiteral("a")), QByteArray("2"));
    EXPECT_FALSE(fake->item(kService, QStringLiteral("c")).has_value());
}

TEST_F(KeyringQueueTest, NoItemIsWrittenWithWhatItHolds)
{
    start();
    fake->put(kService, QStringLiteral("read"), "x");
    const auto read = queue->readAll({QStringLiteral("read"), QStringLiteral("absent")}, 5000, QDeadlineTimer::Forever);
    ASSERT_EQ(read.size(), 2);
    queue->write(QStringLiteral("written"), "y");
    ASSERT_TRUE(drained());
    fake->takeCalls();
    struct Case
    {
        const char *name;
        std::function<void()> handOver;
    };
    const Case cases[] = {
        {"a write of the value just read", [&] { queue->write(QStringLiteral("read"), "x"); }},
        {"a write of the value just written", [&] { queue->write(QStringLiteral("written"), "y"); }},
        {"a removal of an item read as missing", [&] { queue->remove(QStringLiteral("absent")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        c.handOver();
        ASSERT_TRUE(drained());
        EXPECT_EQ(fake->takeCalls(), QStringList());
        ASSERT_EQ(heard.size(), 1);
        EXPECT_TRUE(heard.first().result.ok());
    }
    // A write that failed but was done after all (a call that timed out) is
    // read before it is made again, and not made again.
    set(&FakeKeychain::storeFailedWrites, true);
    set(&FakeKeychain::failWrites, true);
    queue->write(QStringLiteral("late"), "z");
    EXPECT_FALSE(queue->settle(QDeadlineTimer(10000)));
    set(&FakeKeychain::failWrites, false);
    queue->retryNow();
    ASSERT_TRUE(drained());
    EXPECT_EQ(fake->takeCalls(), (QStringList{"write late", "read late"}));
    EXPECT_EQ(item(QStringLiteral("late")), QByteArray("z"));
}

TEST_F(KeyringQueueTest, ARefusedReadAnswersTheReadsNotMadeYet)
{
    start();
    fake->put(kService, QStringLiteral("k0"), "v0");
    struct Case
    {
        const char *name;
        bool failReads;
        QStringList calls;
        KeychainBackend::Status status;
    };
    const Case cases[] = {
        {"a locked keyring is asked once", true, {"read k0"}, KeychainBackend::Status::Error},
        {"a keyring that answers is asked for each", false, {"read k0", "read k1", "read k2"}, KeychainBackend::Status::NotFound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(&FakeKeychain::failReads, c.failReads);
        const auto read = queue->readAll({"k0", "k1", "k2"}, 5000, QDeadlineTimer::Forever);
        EXPECT_EQ(fake->takeCalls(), c.calls);
        ASSERT_EQ(read.size(), 3);
        EXPECT_EQ(read.value(QStringLiteral("k2")).status, c.status);
    }
}

} // namespace
