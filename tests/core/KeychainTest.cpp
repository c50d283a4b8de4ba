/*
 * Checks password saving against a fake keychain and the system keyring against a real daemon. The
 * ShareSecret tests run in this process and compare keychain calls, stored items and log lines.
 * The SystemKeyring tests start this program again as a child with a prepared environment, and the
 * KeyringChild cases do the work there and report back as a text. Those cases are part of the same
 * program, so each skips itself unless its mode was asked for. The children cover a working
 * keyring, a missing session bus and a missing keyring module.
 */
#include <gtest/gtest.h>

#include "CoreTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QStandardPaths>

#include <thread>

#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "FakeKeychain.h"
#include "LogManager.h"
#include "QtKeychainBackend.h"
#include "RealKeyring.h"
#include "ShareSecret.h"
#include "TestEnv.h"

namespace {

const QString kService = QStringLiteral("com.velto.share");
const QString kAccount = QStringLiteral("line-7");

using coretest::logCount;

// Runs one KeyringChild case of this program (or of a copy of it) in a
// child process (under dbus-run-session when asked).
QString runChild(const QString &testName, const QString &mode, bool ownBus, const QProcessEnvironment &env,
                 const QString &program = QCoreApplication::applicationFilePath())
{
    // Callers name only the case; the suite is put in front here. They read the answer as
    // "passed", as a text starting with "skipped", or as a failure to show.
    return testenv::runChild(QStringLiteral("KeyringChild.") + testName, mode, ownBus, env, program);
}

using testenv::childMode;

} // namespace

TEST(ShareSecret, AddsUpdatesAndReturnsTheReference)
{
    LogManager::shared();
    auto keychain = FakeKeychain::install();
    // The reference is made from service and account alone, so one value fits all steps: changing
    // the password must not change it.
    const QByteArray expectedRef = ShareSecret::persistentReference(kService, kAccount);
    struct Step { const char *name; const char *password; QStringList calls; };
    // The steps run in order against one keychain, each starting from what the previous one
    // stored. The item is read first and written only if it differs, so "pw1" a second time costs
    // a read and no write. An empty password is stored as an item with no bytes; it does not
    // remove the item.
    const Step steps[] = {
        {"first call adds", "pw1", {QStringLiteral("read line-7"), QStringLiteral("write line-7")}},
        {"same password writes nothing", "pw1", {QStringLiteral("read line-7")}},
        {"other password updates", "pw2", {QStringLiteral("read line-7"), QStringLiteral("write line-7")}},
        {"empty password is empty data", "", {QStringLiteral("read line-7"), QStringLiteral("write line-7")}},
    };
    for (const auto &s : steps) {
        const auto ref = ShareSecret::persistentReferenceForSavedPassword(QString::fromUtf8(s.password), kService, kAccount);
        EXPECT_EQ(ref, std::optional<QByteArray>(expectedRef)) << s.name;
        // takeCalls() also clears the record, so each step sees only its own calls.
        EXPECT_EQ(keychain->takeCalls(), s.calls) << s.name;
        EXPECT_EQ(keychain->item(kService, kAccount), QByteArray(s.password)) << s.name;
    }
    const auto item = ShareSecret::itemForPersistentReference(expectedRef);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->first, kService);
    EXPECT_EQ(item->second, kAccount);
    // The first text has the right prefix but one part where service and account are needed; the
    // second lacks the prefix. Both are turned down rather than half read.
    EXPECT_FALSE(ShareSecret::itemForPersistentReference("velto-keychain:1:only-one").has_value());
    EXPECT_FALSE(ShareSecret::itemForPersistentReference("something else").has_value());
    Keychain::setBackend(nullptr);
}

TEST(ShareSecret, KeychainFailuresGiveNothingAndOneLineNamingTheCall)
{
    LogManager::shared();
    struct Case { const char *name; bool existing; bool failRead; bool failWrite; const char *line; };
    // The line names the step that failed. A refused read is the search; a refused write is an
    // addition when the read found no item and an update when it found one, which is why the last
    // row stores "old" first.
    const Case cases[] = {
        {"search refused", false, true, false, "Error 7 saving password (SecItemCopyMatching)"},
        {"addition refused", false, false, true, "Error 7 saving password (SecItemAdd)"},
        {"update refused", true, false, true, "Error 7 saving password (SecItemUpdate)"},
    };
    for (const auto &c : cases) {
        auto keychain = FakeKeychain::install();
        if (c.existing)
            keychain->put(kService, kAccount, "old");
        // Set after the old item is put in place, so the flags affect only the call under test.
        keychain->failReads = c.failRead;
        keychain->failWrites = c.failWrite;
        // Rows add to one log, so the count is taken before the call and must grow by exactly one.
        const int before = logCount(QString::fromLatin1(c.line));
        EXPECT_FALSE(ShareSecret::persistentReferenceForSavedPassword(QStringLiteral("pw-marker"), kService, kAccount).has_value())
            << c.name;
        EXPECT_EQ(logCount(QString::fromLatin1(c.line)), before + 1) << c.name;
        EXPECT_EQ(logCount(QStringLiteral("pw-marker")), 0) << "the password is never logged";
    }
    Keychain::setBackend(nullptr);
}

// The system keyring, for real: a private session bus with an unlocked
// gnome-keyring, in a child process. A client whose keyring module is missing
// (a copy of this program outside the build, with no modules beside it) meets
// the same working keyring as no keyring at all: secrets stay in memory and
// the log says why.
TEST(SystemKeyring, SecretsRoundTripThroughARealKeyring)
{
    if (const QString missing = realkeyring::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // The copy goes into a directory of its own in the scratch area, away from the build's
    // modules, so the child started from it finds none.
    const QString bin = testenv::scratchDir() + QStringLiteral("/no-modules/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString copy = bin + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ASSERT_TRUE(QFile::exists(copy) || QFile::copy(QCoreApplication::applicationFilePath(), copy));
    struct Child { const char *test; const char *mode; QString program; };
    const Child children[] = {
        {"RealKeyring", "real", QCoreApplication::applicationFilePath()},
        {"RealKeyringWithoutItsModule", "nomodule", copy},
    };
    auto env = QProcessEnvironment::systemEnvironment();
    // Without an X display, D-Bus autolaunch cannot lead a child to the desktop's own session.
    env.remove(QStringLiteral("DISPLAY"));
    for (const Child &child : children) {
        const QString result =
            runChild(QLatin1String(child.test), QLatin1String(child.mode), true, env, child.program);
        // A skip returns from the whole test, so a first child that cannot run its daemon also
        // ends the second one's turn.
        if (result.startsWith(QLatin1String("skipped")))
            GTEST_SKIP() << result.toStdString();
        EXPECT_EQ(result, QStringLiteral("passed")) << child.test << ": " << result.toStdString();
    }
}

TEST(SystemKeyring, WithoutASessionBusSecretsStayInMemory)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    // An explicit address of a socket that does not exist makes the connection fail at once; with
    // the variable merely removed, the library could look for a bus in its default places.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/velto-no-bus"));
    EXPECT_EQ(runChild(QStringLiteral("NoSessionBus"), QStringLiteral("nobus"), false, env), QStringLiteral("passed"));
}

using realkeyring::UnlockedKeyring;

TEST(KeyringChild, RealKeyring)
{
    // In an ordinary run of the program this case is reached without its mode and must not touch
    // the user's own keyring.
    if (!childMode("real"))
        GTEST_SKIP() << "runs as a child of SystemKeyring";
    UnlockedKeyring keyring;
    // start() returns an empty text when the keyring is up, otherwise the reason it is not. The
    // object stays in scope to the end, as the later calls need its daemon.
    if (const QString why = keyring.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    // With no backend set, Keychain::backend() gives the system one, which this case is about.
    Keychain::setBackend(nullptr);
    auto &backend = *Keychain::backend();
    const QString service = QStringLiteral("com.velto.realtest");
    // A missing item is NotFound, not Error: callers may create an item after the first but must
    // not overwrite one after the second.
    EXPECT_EQ(backend.read(service, QStringLiteral("missing")).status, KeychainBackend::Status::NotFound);
    // The daemon answers before its default collection is ready to take items:
    // the first write is tried until it is taken.
    QDeadlineTimer ready(20000);
    // The value has a NUL in the middle and an explicit length of three, so a backend that stopped
    // at the NUL would return only "v".
    KeychainBackend::Result first = backend.write(service, QStringLiteral("k"), QByteArray("v\0w", 3));
    // Tries every 50 ms for up to 20 seconds; the assertion below then reports the last refusal.
    while (!first.ok() && !ready.hasExpired()) {
        QThread::msleep(50);
        first = backend.write(service, QStringLiteral("k"), QByteArray("v\0w", 3));
    }
    ASSERT_TRUE(first.ok()) << first.message.toStdString();
    EXPECT_EQ(backend.read(service, QStringLiteral("k")).data, QByteArray("v\0w", 3));

    // From a thread of its own, while the main thread waits for it.
    KeychainBackend::Result fromThread;
    // The main thread sits in join() and runs no event loop meanwhile, so a backend that needed it
    // to deliver a reply would hang here. The result is read only after the join, so it needs no
    // lock.
    std::thread t([&] {
        backend.write(service, QStringLiteral("t"), "from-thread");
        fromThread = backend.read(service, QStringLiteral("t"));
    });
    t.join();
    EXPECT_EQ(fromThread.data, QByteArray("from-thread"));
    EXPECT_TRUE(backend.remove(service, QStringLiteral("t")).ok());
    EXPECT_EQ(backend.read(service, QStringLiteral("t")).status, KeychainBackend::Status::NotFound);

    // The store keeps a secret in the keyring, not in its file.
    const QString path = testenv::scratchDir() + QStringLiteral("/real-keyring-store.json");
    {
        // The inner scope ends this store before its file is read and before a second store opens
        // the same path.
        CryptStore store(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(path), true, service);
        store.declareSecretKey(QStringLiteral("LoginModel"));
        ASSERT_TRUE(store.setString(QStringLiteral("token-marker"), QStringLiteral("LoginModel")));
        ASSERT_TRUE(store.setString(QStringLiteral("plain"), QStringLiteral("inputAccount")));
        // Shows that the keyring took the secret; the fallback to memory would also have let
        // setString succeed.
        EXPECT_FALSE(store.secretStore().isSessionOnly());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains(QByteArray("token-marker").toBase64()));
    CryptStore again(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(path), true, service);
    // A secret key is declared on each store object before use; the new store is not told by the
    // file. Having no memory of the first store, it has to fetch the value from the keyring.
    again.declareSecretKey(QStringLiteral("LoginModel"));
    EXPECT_EQ(again.string(QStringLiteral("LoginModel")), QStringLiteral("token-marker"));

    // The persistent reference of a saved password.
    const auto ref = ShareSecret::persistentReferenceForSavedPassword(QStringLiteral("pw"), service, QStringLiteral("acct"));
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(backend.read(service, QStringLiteral("acct")).data, QByteArray("pw"));
    // Saving an empty password over "pw" keeps the reference and leaves an item without bytes, the
    // same rule as with the fake keychain.
    EXPECT_EQ(ShareSecret::persistentReferenceForSavedPassword(QStringLiteral(""), service, QStringLiteral("acct")), ref);
    EXPECT_EQ(backend.read(service, QStringLiteral("acct")).data, QByteArray());

    // Locked as the desktop locks it: an item there is told from one that
    // is not there, and a write is refused as locked.
    ASSERT_TRUE(keyring.lockDefaultCollection());
    // The item "k" was written above and still exists. The answer has to be an error with the
    // cause "locked", since NotFound would tell callers that they may make a new secret.
    const auto locked = backend.read(service, QStringLiteral("k"));
    EXPECT_EQ(locked.status, KeychainBackend::Status::Error);
    EXPECT_EQ(locked.cause, KeychainBackend::Result::Cause::locked) << locked.message.toStdString();
    EXPECT_EQ(backend.read(service, QStringLiteral("missing")).status, KeychainBackend::Status::NotFound);
    const auto refused = backend.write(service, QStringLiteral("k"), "w");
    EXPECT_EQ(refused.status, KeychainBackend::Status::Error);
    EXPECT_EQ(refused.cause, KeychainBackend::Result::Cause::locked) << refused.message.toStdString();
}

TEST(KeyringChild, NoSessionBus)
{
    if (!childMode("nobus"))
        GTEST_SKIP() << "runs as a child of SystemKeyring";
    LogManager::shared();
    Keychain::setBackend(nullptr);
    const auto result = Keychain::read(QStringLiteral("com.velto.nobus"), QStringLiteral("k"));
    // An unreachable bus is an error, not NotFound: nothing is known about the item.
    EXPECT_EQ(result.status, KeychainBackend::Status::Error);

    const QString path = testenv::scratchDir() + QStringLiteral("/no-bus-store.json");
    CryptStore store(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(path), true, QStringLiteral("com.velto.nobus"));
    store.declareSecretKey(QStringLiteral("LoginModel"));
    // Setting a secret succeeds although no keyring took it, because the store then holds it in
    // memory. The second value replaces the first there, and the notice is logged once, not once
    // per write.
    EXPECT_TRUE(store.setString(QStringLiteral("token-marker"), QStringLiteral("LoginModel")));
    EXPECT_TRUE(store.setString(QStringLiteral("token-marker-2"), QStringLiteral("LoginModel")));
    EXPECT_EQ(store.string(QStringLiteral("LoginModel")), QStringLiteral("token-marker-2"));
    EXPECT_TRUE(store.secretStore().isSessionOnly());
    EXPECT_EQ(logCount(QStringLiteral("kept for this session only")), 1);
    QFile f(path);
    // The file need not exist, as the only value set was kept out of it; if it does, it must not
    // contain the secret.
    if (f.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(f.readAll().contains(QByteArray("token-marker").toBase64()));
    }
}

TEST(KeyringChild, RealKeyringWithoutItsModule)
{
    if (!childMode("nomodule"))
        GTEST_SKIP() << "runs as a child of SystemKeyring";
    UnlockedKeyring keyring;
    // The keyring itself is running here, so the error below comes from the missing module and not
    // from a missing daemon.
    if (const QString why = keyring.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    LogManager::shared();
    Keychain::setBackend(nullptr);
    const auto result = Keychain::read(QStringLiteral("com.velto.nomodule"), QStringLiteral("k"));
    EXPECT_EQ(result.status, KeychainBackend::Status::Error);
    // The cause is the one for no keyring at all, not "locked": unlocking would not help. The
    // message names the module so that the log shows what is missing.
    EXPECT_EQ(result.cause, KeychainBackend::Result::Cause::noKeyring);
    EXPECT_TRUE(result.message.contains(QLatin1String("velto_keychain"))) << result.message.toStdString();

    const QString path = testenv::scratchDir() + QStringLiteral("/no-module-store.json");
    CryptStore store(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(path), true, QStringLiteral("com.velto.nomodule"));
    store.declareSecretKey(QStringLiteral("LoginModel"));
    EXPECT_TRUE(store.setString(QStringLiteral("token-marker"), QStringLiteral("LoginModel")));
    EXPECT_EQ(store.string(QStringLiteral("LoginModel")), QStringLiteral("token-marker"));
    // The caller sees the same behaviour as without a bus: the secret can be read back, but only
    // for as long as this session lasts.
    EXPECT_TRUE(store.secretStore().isSessionOnly());
    EXPECT_EQ(logCount(QStringLiteral("kept for this session only")), 1);
    // The reason may be logged by more than one keyring call, so at least one line is asked for,
    // while the notice above must appear exactly once.
    EXPECT_GE(logCount(QStringLiteral("the velto_keychain module was not found")), 1);
}
