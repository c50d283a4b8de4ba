/*
 * Checks how the current network kind is stored as text, how a change is judged against the kind
 * stored before, and which monitor's notifications the manager reacts to. The manager works on a
 * store that the test owns and reads the kind from a fake monitor whose value the test sets. The
 * remaining tests cover the texts of the kinds and the platform monitor, which is skipped where
 * none can be created.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "FakeReachability.h"
#include "ReachabilityManager.h"
#include "TestEnv.h"

namespace {

using C = Reachability::Connection;
const QString kKey = QStringLiteral("currentNetworkType");

// The counter gives every call its own file, s0.json, s1.json and so on, so a kind recorded by one
// case is not found by the next.
std::unique_ptr<CryptStore> freshStore()
{
    static std::atomic<int> n{0};
    return std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(),
                                        UserDefaults::atPath(testenv::scratchDir() + QStringLiteral("/reach/s%1.json").arg(n++)),
                                        true, QStringLiteral("com.velto.test"));
}

} // namespace

TEST(ReachabilityManager, RecordsTheKindAndNotesChanges)
{
    struct Case { const char *name; const char *stored; bool monitor; C now; bool isChange; const char *after; };
    // A change needs an earlier record: empty stored text followed by WiFi is recorded but not
    // flagged. Losing the connection counts as a change like any other. Without a monitor the flag
    // is cleared and the stored text stays as it was.
    const Case cases[] = {
        {"nothing stored yet", "", true, C::wifi, false, "WiFi"},
        {"same kind again", "WiFi", true, C::wifi, false, "WiFi"},
        {"another kind", "WiFi", true, C::cellular, true, "Cellular"},
        {"lost connection", "Ethernet", true, C::unavailable, true, "No Connection"},
        {"no monitor", "Ethernet", false, C::wifi, false, "Ethernet"},
    };
    for (const auto &c : cases) {
        auto store = freshStore();
        store->setString(QString::fromLatin1(c.stored), kKey);
        ReachabilityManager manager(store.get());
        manager.setIsChange(!c.isChange); // must be overwritten
        if (c.monitor)
            manager.setReachability(std::make_shared<FakeReachability>(c.now));
        manager.updateNetworkType();
        EXPECT_EQ(manager.isChange(), c.isChange) << c.name;
        EXPECT_EQ(store->string(kKey), QString::fromLatin1(c.after)) << c.name;
    }
}

TEST(ReachabilityManager, ChangeNotificationsFromTheObservedMonitorOnly)
{
    auto store = freshStore();
    ReachabilityManager manager(store.get());
    auto monitor = std::make_shared<FakeReachability>(C::wifi);
    FakeReachability stranger(C::ethernet);
    // Two separate steps: setReachability supplies the monitor whose kind is read, and observe
    // registers for change notifications from the given sender.
    manager.setReachability(monitor);
    manager.observe(monitor.get());

    // The handler prints the kind's text to standard output, so the captured output shows whether
    // it ran and how often.
    testing::internal::CaptureStdout();
    monitor->set(C::cellular);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cellular\n") << "exactly one line, the kind's text";
    EXPECT_EQ(store->string(kKey), QStringLiteral("Cellular"));

    testing::internal::CaptureStdout();
    monitor->set(C::cellular);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no change, no notification";

    testing::internal::CaptureStdout();
    stranger.set(C::unavailable);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "another sender does not reach the handler";
    EXPECT_EQ(store->string(kKey), QStringLiteral("Cellular"));

    // Observing another monitor drops the first registration.
    manager.observe(&stranger);
    testing::internal::CaptureStdout();
    monitor->set(C::wifi);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Reachability, KindTexts)
{
    struct Case { C kind; const char *text; bool reachable; };
    const Case cases[] = {{C::unavailable, "No Connection", false}, {C::wifi, "WiFi", true}, {C::cellular, "Cellular", true},
                          {C::ethernet, "Ethernet", true}, {C::other, "Other", true}};
    // Only unavailable counts as unreachable; a connection of unknown kind, other, is still
    // reachable.
    for (const auto &c : cases) {
        EXPECT_EQ(Reachability::describe(c.kind), QString::fromLatin1(c.text));
        EXPECT_EQ(FakeReachability(c.kind).isReachable(), c.reachable) << c.text;
    }
}

TEST(Reachability, PlatformMonitorWhenABackendLoads)
{
    auto monitor = Reachability::create(QStringLiteral("www.example.com"));
    // A null monitor means the platform offers no backend, which is a property of the machine and
    // not a failure, so the test is skipped before the pointer is used.
    if (!monitor)
        GTEST_SKIP() << "no network information backend here";
    EXPECT_EQ(monitor->hostName(), QStringLiteral("www.example.com"));
    EXPECT_EQ(monitor->description(), Reachability::describe(monitor->connection()));
}
