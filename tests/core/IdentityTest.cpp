/*
 * Checks how the device id is kept in two places, user defaults and the keychain, and how the app
 * describes itself in its agent header and device record. The id tests install a fake keychain and
 * a new defaults file, ask for the id, wait for the pending writes and then compare both copies.
 * The AppInfo tests feed in an info dictionary, a model file and a connection monitor, then read
 * the texts built from them. The keychain backend, the dictionary and the monitor are
 * process-wide, so tests that replace them reset them at their end.
 */
#include <gtest/gtest.h>

#include "CoreTestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>

#include "AppInfo.h"
#include "DeviceId.h"
#include "FakeKeychain.h"
#include "FakeReachability.h"
#include "ReachabilityManager.h"
#include "TestEnv.h"
#include "UserDefaults.h"

namespace {

const QString kService = QString::fromLatin1(DeviceId::keychainService);
const QString kKey = QString::fromLatin1(DeviceId::keychainKey);
const QString kDefaultsKey = QString::fromLatin1(DeviceId::userDefaultsKey);

std::shared_ptr<UserDefaults> freshDefaults()
{
    // The counter gives each call a file name of its own, so no case reads an id that an earlier
    // one saved.
    static std::atomic<int> n{0};
    return UserDefaults::atPath(testenv::scratchDir() + QStringLiteral("/identity/defaults-%1.json").arg(n++));
}

using coretest::writeScratchFile;

bool isUuid(const QString &id)
{
    // Only upper-case hex digits match, so a new id in lower case would fail here.
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid.match(id).hasMatch();
}

} // namespace

// Runs each pairing of the two copies through one call of deviceId. A readable keychain id wins
// and is copied to defaults. Without one, a well-formed defaults id is used and copied to the
// keychain. With neither, a new UUID goes to both. After a read error the keychain is not written,
// because it may still hold an id that could not be seen.
TEST(DeviceId, EachCopyRestoresTheOther)
{
    struct Case {
        const char *name;
        const char *inDefaults;  // nullptr: none
        const char *inKeychain;  // nullptr: none
        bool keychainReadFails;
        const char *expected;    // nullptr: a new UUID
        bool keychainWritten;    // the keychain ends up holding the returned id
    };
    // Two rows show the read error: with AAAA-1111 in defaults that id is returned while BBBB-2222
    // stays in the keychain, and with empty defaults a new UUID is made while EEEE-5555 stays.
    const Case cases[] = {
        {"first launch", nullptr, nullptr, false, nullptr, true},
        {"the keychain's id wins over a different defaults copy", "AAAA-1111", "BBBB-2222", false, "BBBB-2222", true},
        {"keychain read error: the defaults copy serves, the keychain is left", "AAAA-1111", "BBBB-2222", true,
         "AAAA-1111", false},
        {"keychain restores defaults", nullptr, "CCCC-3333", false, "CCCC-3333", true},
        {"defaults restore keychain", "DDDD-4444", nullptr, false, "DDDD-4444", true},
        {"keychain read error: the keychain copy is left alone", nullptr, "EEEE-5555", true, nullptr, false},
        {"garbage in defaults is ignored", "bad id;\n", "FFFF-6666", false, "FFFF-6666", true},
    };
    for (const auto &c : cases) {
        // A new fake for each row, so neither items nor failure flags carry over.
        auto keychain = FakeKeychain::install();
        auto defaults = freshDefaults();
        if (c.inDefaults)
            defaults->setString(QString::fromLatin1(c.inDefaults), kDefaultsKey);
        if (c.inKeychain)
            keychain->put(kService, kKey, c.inKeychain);
        // Set before deviceId is called, so its first look at the keychain already meets the
        // error.
        keychain->failReads = c.keychainReadFails;

        const QString id = DeviceId::deviceId(defaults);
        // The keychain copy may still be on its way when deviceId returns; looking at the item
        // before this wait could find the old state.
        DeviceId::waitForWrites();
        if (c.expected)
            EXPECT_EQ(id, QString::fromLatin1(c.expected)) << c.name;
        else
            EXPECT_TRUE(isUuid(id)) << c.name << ": " << id.toStdString();
        // Holds in each row, the read errors included: defaults end up with whatever id was
        // returned.
        EXPECT_EQ(defaults->string(kDefaultsKey), id) << c.name;
        // item() gives an optional, so a missing item equals no byte array, not even an empty one.
        // Where the keychain must be left alone, it has to hold exactly what the row put there.
        if (c.keychainWritten)
            EXPECT_EQ(keychain->item(kService, kKey), id.toUtf8()) << c.name;
        else
            EXPECT_EQ(keychain->item(kService, kKey), QByteArray(c.inKeychain)) << c.name;
    }
    // Takes the fake out again, so that later tests do not run against this one's items.
    Keychain::setBackend(nullptr);
}

TEST(DeviceId, AKeychainThatAnswersAgainGetsItsIdBack)
{
    // Launch 1: the keychain holds the original but cannot be read, so a new
    // id is made and kept in user defaults. Launch 2: the keychain answers.
    auto keychain = FakeKeychain::install();
    auto defaults = freshDefaults();
    keychain->put(kService, kKey, "ORIG-0001");
    keychain->failReads = true;
    const QString provisional = DeviceId::deviceId(defaults);
    DeviceId::waitForWrites();
    EXPECT_TRUE(isUuid(provisional));
    // Had the provisional id been written over it, the original would be lost for good.
    EXPECT_EQ(keychain->item(kService, kKey), QByteArray("ORIG-0001"));

    keychain->failReads = false;
    // The second launch takes the id from the keychain and replaces the provisional one in
    // defaults. The third shows that this state is stable and the provisional id does not come
    // back.
    for (int launch = 2; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        EXPECT_EQ(DeviceId::deviceId(defaults), QStringLiteral("ORIG-0001"));
        DeviceId::waitForWrites();
        EXPECT_EQ(keychain->item(kService, kKey), QByteArray("ORIG-0001"));
        EXPECT_EQ(defaults->string(kDefaultsKey), QStringLiteral("ORIG-0001"));
    }
    Keychain::setBackend(nullptr);
}

TEST(DeviceId, KeychainWriteFailureDoesNotChangeTheId)
{
    auto keychain = FakeKeychain::install();
    // Reads still work and find nothing, so a new id is made, and its keychain copy is then
    // refused. The second call must find the id in defaults; otherwise each launch would count as
    // a new device.
    keychain->failWrites = true;
    auto defaults = freshDefaults();
    const QString id = DeviceId::deviceId(defaults);
    DeviceId::waitForWrites();
    EXPECT_TRUE(isUuid(id));
    EXPECT_EQ(DeviceId::deviceId(defaults), id) << "the defaults copy holds it";
    DeviceId::waitForWrites();
    Keychain::setBackend(nullptr);
}

namespace {

// A keychain whose writes take a while, as a locked keyring's do.
class SlowKeychain : public FakeKeychain
{
public:
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        // The delay comes before the item is stored, so a teardown that does not wait finds the
        // keychain still empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return FakeKeychain::write(service, key, data);
    }
};

} // namespace

TEST(DeviceIdDeathTest, WritesFinishBeforeTheApplicationObjectIsGone)
{
    // The threadsafe style starts the program afresh for the child instead of carrying on from a
    // bare fork, which would copy a process without its other threads. The child destroys the
    // application object by hand and leaves through _Exit, which runs no exit handlers or static
    // destructors, so the exit code reflects only what was stored by then.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: start the first-launch writes, tear the application
    // object down, then look whether the keychain write was waited for.
    EXPECT_EXIT(
        {
            auto keychain = std::make_shared<SlowKeychain>();
            Keychain::setBackend(keychain);
            const QString id = DeviceId::deviceId(freshDefaults());
            QCoreApplication::instance()->~QCoreApplication();
            std::_Exit(keychain->item(kService, kKey) == id.toUtf8() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DeviceId, HeaderForm)
{
    // The header form drops the dashes and lowers the case: 36 characters become 32. An id without
    // dashes keeps its length, as the 20-digit row shows.
    struct Case { const char *id; const char *header; };
    const Case cases[] = {
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
        {"abc123", "abc123"},
        {"12345678901234567890", "12345678901234567890"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DeviceId::headerDeviceId(QString::fromLatin1(c.id)), QString::fromLatin1(c.header)) << c.id;
}

TEST(AppInfo, AgentTextFields)
{
    // The model is a QString because one row carries a NUL, at which a C string would end.
    struct Case { const char *name; const char *os; const char *build; const char *net; QString model; const char *user; const char *text; };
    // The text has nine fields by position, with the system version in both the second and third.
    // An empty fact keeps its place between two separators, and a semicolon inside a fact is
    // removed, since it would shift the fields after it: "1;0" becomes "10".
    const Case cases[] = {
        {"all facts", "6.1.0", "100", "WiFi", QStringLiteral("ThinkPad X1"), "Ann Lee", "MacOS;6.1.0;6.1.0;100;WiFi;ThinkPad X1;Apple;Ann Lee;0"},
        {"no monitor, no user name", "6.1.0", "100", "", QStringLiteral("M"), "", "MacOS;6.1.0;6.1.0;100;;M;Apple;;0"},
        {"empty build version", "6.1.0", "", "WiFi", QStringLiteral("M"), "u", "MacOS;6.1.0;6.1.0;;WiFi;M;Apple;u;0"},
        {"separators and NUL dropped from fields", "6.1.0", "1;0", "Wi;Fi", QStringLiteral("Model") + QChar(u'\0'), "Lee; Ann",
         "MacOS;6.1.0;6.1.0;10;WiFi;Model;Apple;Lee Ann;0"},
    };
    for (const auto &c : cases) {
        const QString text = AppInfo::agentText(QString::fromLatin1(c.os), QString::fromLatin1(c.build), QString::fromLatin1(c.net),
                                                c.model, QString::fromUtf8(c.user));
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
        // Nine fields need exactly eight separators, whatever the facts contain.
        EXPECT_EQ(text.count(QLatin1Char(';')), 8) << c.name;
    }
}

TEST(AppInfo, AgentHeaderIsBase64OfTheAgentText)
{
    AppInfo::setInfoDictionary({{QStringLiteral("CFBundleVersion"), QStringLiteral("207")}});
    AppInfo::setMachineModelPath(writeScratchFile(QStringLiteral("model-a"), "Box 1\n"));
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(AppInfo::agentHeader().toLatin1()));
    // split() keeps empty parts, so an empty network or user name still counts towards the nine.
    // Those two, fields 4 and 7, are not compared because this test does not set them.
    const QStringList fields = decoded.split(QLatin1Char(';'));
    ASSERT_EQ(fields.size(), 9) << decoded.toStdString();
    EXPECT_EQ(fields[0], QStringLiteral("MacOS"));
    EXPECT_EQ(fields[1], AppInfo::systemVersion());
    EXPECT_EQ(fields[3], QStringLiteral("207"));
    EXPECT_EQ(fields[5], QStringLiteral("Box 1"));
    EXPECT_EQ(fields[6], QStringLiteral("Apple"));
    EXPECT_EQ(fields[8], QStringLiteral("0"));
    // The version must have three numeric parts, such as 6.1.0; two parts or a suffix would not
    // match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(AppInfo::systemVersion()).hasMatch());
    AppInfo::setInfoDictionary({});
}

TEST(AppInfo, MachineModelFile)
{
    struct Case { const char *name; QByteArray bytes; QString model; };
    // The length 8 is given so that the NUL after the seven letters and digits of "Mac14,2"
    // belongs to the data; without it the array would stop before the NUL. Bytes that are not
    // UTF-8 give empty text rather than replacement characters.
    const Case cases[] = {
        {"line feed dropped", "Latitude 7420\n", QStringLiteral("Latitude 7420")},
        {"NUL kept", QByteArray("Mac14,2\0", 8), QStringLiteral("Mac14,2") + QChar(u'\0')},
        {"not UTF-8", "\xff\xfe", QString()},
        {"empty", "", QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppInfo::machineModel(writeScratchFile(QStringLiteral("model-b"), c.bytes)), c.model) << c.name;
    // A file that does not exist gives the same empty text as an empty one.
    EXPECT_EQ(AppInfo::machineModel(testenv::scratchDir() + QStringLiteral("/no-such-file")), QString());
}

TEST(AppInfo, VersionsFromTheInfoDictionary)
{
    // With an empty dictionary the versions come from the build itself. They are kept here to
    // recognise the fallback further down.
    AppInfo::setInfoDictionary({});
    const QString builtShort = AppInfo::shortVersion();
    const QString builtBuild = AppInfo::buildVersion();
    EXPECT_FALSE(builtShort.isEmpty()) << "the build's version without a dictionary";
    EXPECT_FALSE(builtBuild.isEmpty());

    // The build version is the number 45 here, not text, so it is not turned into "45"; the
    // built-in version is returned instead.
    AppInfo::setInfoDictionary({{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3")},
                                {QStringLiteral("CFBundleVersion"), 45}});
    EXPECT_EQ(AppInfo::shortVersion(), QStringLiteral("1.2.3"));
    EXPECT_EQ(AppInfo::buildVersion(), builtBuild) << "a value that is not text counts as absent";
    AppInfo::setInfoDictionary({});
}

TEST(AppInfo, DeviceRecord)
{
    // Comparing whole objects pins the names, the value kinds and the absence of further entries;
    // the order of the keys plays no part.
    const nlohmann::json fresh = toJson(UAModel{});
    const nlohmann::json expected = {{"brand", "Apple"}, {"model", ""}, {"APILevel", 0}, {"networkType", ""},
                                     {"channel", "App Store"}, {"country", "CN"}, {"manufacturer", "Apple"},
                                     {"versionCode", ""}, {"systemName", ""}, {"systemVersion", ""},
                                     {"isEmulator", false}, {"isTablet", false}};
    EXPECT_EQ(fresh, expected);

    AppInfo::setInfoDictionary({{QStringLiteral("CFBundleVersion"), QStringLiteral("88")}});
    // The same eight bytes keep their NUL when read through machineModel; it is the device record
    // that removes it.
    AppInfo::setMachineModelPath(writeScratchFile(QStringLiteral("model-c"), QByteArray("Mac14,2\0", 8)));
    auto monitor = std::make_shared<FakeReachability>(Reachability::Connection::cellular);
    ReachabilityManager::shared().setReachability(monitor);
    const UAModel m = AppInfo::uaModel();
    EXPECT_EQ(m.model, QStringLiteral("Mac14,2")) << "NUL removed";
    EXPECT_EQ(m.versionCode, QStringLiteral("88"));
    EXPECT_EQ(m.systemName, QStringLiteral("MacOS"));
    EXPECT_EQ(m.systemVersion, AppInfo::systemVersion());
    EXPECT_EQ(m.networkType, QStringLiteral("Cellular"));
    EXPECT_EQ(m.brand, QStringLiteral("Apple"));

    // Without a monitor the network type is empty text, not the last kind seen.
    ReachabilityManager::shared().setReachability(nullptr);
    EXPECT_EQ(AppInfo::uaModel().networkType, QString());
    AppInfo::setInfoDictionary({});
}
