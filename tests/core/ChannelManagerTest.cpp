/*
 * Checks how ChannelManager takes a channel and an agent id from the name of an entry in a marker
 * folder and settles them in a CryptStore. Most tests build a folder with markerFolder and a store
 * with freshStore, then construct a manager from the folder, the store and the owner the folder
 * must have. When no marker counts and nothing is stored, both values are mac_official. One test
 * works on the shared instances instead, and the last covers brand names and a sheet size.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include "BrandManager.h"
#include "ChannelManager.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DeploymentSettings.h"
#include "FakeKeychain.h"
#include "Store.h"
#include "TermsSheetSize.h"
#include "TestEnv.h"

namespace {

// Numbers folders, links and store files alike, so cases in one process never meet each other's
// files.
std::atomic<int> g_counter{0};

// A marker folder holding the named entries, mode 0755 unless told.
QString markerFolder(const QStringList &entries, mode_t mode = 0755)
{
    const QString dir = testenv::scratchDir() + QStringLiteral("/markers/m%1").arg(g_counter++);
    QDir().mkpath(dir);
    // The entries stay empty because only their names matter here. The mode is set by chmod once
    // they exist: a mode given at creation would pass through the umask, which could strip the
    // write bits some cases need.
    for (const QString &name : entries) {
        QFile f(dir + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
    }
    ::chmod(QFile::encodeName(dir).constData(), mode);
    return dir;
}

// Every call names a new file, so no channel or agent id carries over from another case.
std::unique_ptr<CryptStore> freshStore()
{
    return std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(),
                                        UserDefaults::atPath(testenv::scratchDir() + QStringLiteral("/channel/s%1.json").arg(g_counter++)),
                                        true, QStringLiteral("com.velto.test"));
}

} // namespace

TEST(ChannelManager, MarkerNames)
{
    // The rows pin a split at the dash into two pieces, with empty pieces dropped: qvmkr--abc
    // gives abc, while x-qvmkr-abc has three pieces and gives nothing. Either piece may contain
    // the marker word, in lower case, and the last piece is the channel, so chan-qvmkr gives
    // qvmkr.
    struct Case { const char *name; QStringList entries; const char *channel; };
    const Case cases[] = {
        {"no entries", {}, ""},
        {"unrelated entries", {QStringLiteral("readme"), QStringLiteral("a-b")}, ""},
        {"marker and channel", {QStringLiteral("qvmkr-abc")}, "abc"},
        {"marker word alone", {QStringLiteral("qvmkr")}, ""},
        {"three pieces", {QStringLiteral("x-qvmkr-abc")}, ""},
        {"doubled separator", {QStringLiteral("qvmkr--abc")}, "abc"},
        {"marker word as the channel", {QStringLiteral("chan-qvmkr")}, "qvmkr"},
        {"marker word in other case", {QStringLiteral("QVMKR-abc")}, ""},
        {"marker word inside a piece", {QStringLiteral("myqvmkr1-store.9_x")}, "store.9_x"},
        {"channel with a forbidden character", {QStringLiteral("qvmkr-a$b")}, ""},
        {"channel too long", {QStringLiteral("qvmkr-") + QString(65, u'c')}, ""},
        {"a bad entry does not hide a good one", {QStringLiteral("qvmkr-a b"), QStringLiteral("qvmkr-good")}, "good"},
    };
    for (const auto &c : cases) {
        // A stored channel outranks the marker, so a store reused between rows would carry the
        // first row's result into the rest.
        auto store = freshStore();
        ChannelManager m(markerFolder(c.entries), *store, ::geteuid());
        const auto [channel, agent] = m.readMarker();
        EXPECT_EQ(channel, QString::fromLatin1(c.channel)) << c.name;
        // Without a marker readMarker gives two empty strings, and only channel() and agentId()
        // turn these into mac_official. An accepted marker brings agent id 1 whatever its channel.
        EXPECT_EQ(agent, channel.isEmpty() ? QString() : QStringLiteral("1")) << c.name;
        EXPECT_EQ(m.channel(), channel.isEmpty() ? QStringLiteral("mac_official") : channel) << c.name;
        EXPECT_EQ(m.agentId(), channel.isEmpty() ? QStringLiteral("mac_official") : QStringLiteral("1")) << c.name;
    }
}

TEST(ChannelManager, UntrustedFoldersAreIgnored)
{
    const QStringList marker{QStringLiteral("qvmkr-evil")};
    const QString trusted = markerFolder(marker);
    const QString link = testenv::scratchDir() + QStringLiteral("/markers/link%1").arg(g_counter++);
    // Had the link not been made, its row would pass merely as another missing folder.
    ASSERT_TRUE(QFile::link(trusted, link));
    // The owner is the user id the manager is told to require. Asking for geteuid() + 1 makes a
    // folder count as foreign without a chown, which would need root.
    struct Case { const char *name; QString folder; uid_t owner; };
    const Case cases[] = {
        {"group-writable", markerFolder(marker, 0775), ::geteuid()},
        {"other-writable", markerFolder(marker, 0757), ::geteuid()},
        {"owned by someone else", trusted, ::geteuid() + 1},
        {"a symbolic link", link, ::geteuid()},
        {"missing", testenv::scratchDir() + QStringLiteral("/markers/none"), ::geteuid()},
        {"no folder configured", QString(), ::geteuid()},
        {"relative path", QStringLiteral("markers"), ::geteuid()},
    };
    for (const auto &c : cases) {
        auto store = freshStore();
        ChannelManager m(c.folder, *store, c.owner);
        EXPECT_EQ(m.readMarker().first, QString()) << c.name;
        EXPECT_EQ(m.channel(), QStringLiteral("mac_official")) << c.name;
    }
    // The same folder counts when it belongs to the trusted owner.
    auto store = freshStore();
    // Shows that the marker itself is good, so the wrong-owner and link rows above, which lead to
    // this same folder, fail for the owner and the link alone.
    EXPECT_EQ(ChannelManager(trusted, *store, ::geteuid()).channel(), QStringLiteral("evil"));
}

TEST(ChannelManager, ProductionRuleWantsRootOwnership)
{
    const QString folder = markerFolder({QStringLiteral("qvmkr-rootonly")});
    // A folder made by root would meet the ownership rule, so it is first handed to another user
    // id. For other users the new folder already has a non-root owner.
    if (testenv::isRoot()) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    }
    auto store = freshStore();
    // Leaving out the third argument puts the default owner rule to work.
    EXPECT_EQ(ChannelManager(folder, *store).channel(), QStringLiteral("mac_official"));
}

// Channel and agent id are settled separately, and a marker fills only the one still empty: with
// agent id 9 stored and no channel, the result is later and 9.
TEST(ChannelManager, StoredValuesAreNeverReplaced)
{
    const QString folder = markerFolder({QStringLiteral("qvmkr-later")});
    struct Case { const char *name; const char *channelBefore; const char *agentBefore; const char *channel; const char *agent; };
    const Case cases[] = {
        {"empty store takes the marker", "", "", "later", "1"},
        {"stored channel kept, agent filled", "kept", "", "kept", "1"},
        {"stored agent kept, channel filled", "", "9", "later", "9"},
        {"both kept", "a", "b", "a", "b"},
    };
    for (const auto &c : cases) {
        auto store = freshStore();
        store->setString(QString::fromLatin1(c.channelBefore), QStringLiteral("ChannelManager_channelKey"));
        store->setString(QString::fromLatin1(c.agentBefore), QStringLiteral("ChannelManager_AgentKey"));
        // Constructing the manager is enough to write the store, so the earlier values must be set
        // before this line.
        ChannelManager m(folder, *store, ::geteuid());
        EXPECT_EQ(store->string(m.channelKey), QString::fromLatin1(c.channel)) << c.name;
        EXPECT_EQ(store->string(m.AgentKey), QString::fromLatin1(c.agent)) << c.name;
    }
}

TEST(ChannelManager, SharedInstanceSettlesTheSharedStore)
{
    // The fake keychain and the emptied settings come before the first shared() call here, because
    // a manager settles its store on construction.
    FakeKeychain::install();
    DeploymentSettings::shared().setValues(nlohmann::json::object());
    ChannelManager &m = ChannelManager::shared();
    EXPECT_EQ(&m, &ChannelManager::shared());
    EXPECT_EQ(m.channelKey, QStringLiteral("ChannelManager_channelKey"));
    EXPECT_EQ(m.AgentKey, QStringLiteral("ChannelManager_AgentKey"));
    // The fallback is written to the store too, not just returned by the accessors.
    EXPECT_EQ(Store::shared().cryptStore().string(m.channelKey), QStringLiteral("mac_official"));
    EXPECT_EQ(Store::shared().cryptStore().string(m.AgentKey), QStringLiteral("mac_official"));
    // The checks above are EXPECTs, so a failed one does not end the test before the backend is
    // set back to null.
    Keychain::setBackend(nullptr);
}

TEST(Brand, SharedBrandNamesAndSheetSize)
{
    EXPECT_EQ(BrandManager::shared().brand, Brand::zekora);
    EXPECT_NE(Brand::zekora, Brand::mirvale);
    struct Case { Brand brand; const char *name; };
    for (const Case &c : {Case{Brand::zekora, "Zekora"}, Case{Brand::mirvale, "Mirvale"}, Case{Brand::pellan, "Pellan"}})
        EXPECT_EQ(brandDisplayName(c.brand), QString::fromLatin1(c.name));
    EXPECT_EQ(termsSheetSize(), QSizeF(600, 450));
}
