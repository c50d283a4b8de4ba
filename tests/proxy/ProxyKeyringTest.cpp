// Server profile passwords and the keyring: a save hands the keyring only
// what changed, on a thread of its own; a keyring that hangs holds neither a
// save nor the window, and the start waits for it once; a locked keyring is
// asked once at the start and told from a missing item; a refused write
// goes again once the keyring answers; quitting waits while the keyring
// takes the passwords, shows how many are left and can be cut short; a
// password the keyring never took is asked for again after a restart. The
// real gnome-keyring runs in child processes, each on a private session bus.

#include "ProxyTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "DragReorderList.h"
#include "KeyringQuitDialog.h"
#include "PreferencesWindowController.h"
#include "ProxyProfiles.h"
#include "ProxyTexts.h"
#include "QtKeychainBackend.h"
#include "RealKeyring.h"

// Readable quit outcomes in failure messages.
inline void PrintTo(ServerProfileManager::QuitWait wait, std::ostream *os)
{
    static const char *const names[] = {"none", "done", "quitAnyway", "silent", "refusing"};
    *os << names[int(wait)];
}

namespace {

const QString kService = QLatin1String(ServerProfileManager::kKeychainService);


QStringList uuidsOf(const QList<ServerProfile> &list)
{
    QStringList uuids;
    for (const ServerProfile &p : list)
        uuids << p.uuid;
    return uuids;
}

QStringList passwordsOf(const QList<ServerProfile> &list)
{
    QStringList passwords;
    for (const ServerProfile &p : list)
        passwords << p.password;
    return passwords;
}


QPushButton *okButton(QWidget &window)
{
    for (QAbstractButton *button : window.findChild<QDialogButtonBox *>()->buttons())
        if (window.findChild<QDialogButtonBox *>()->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton *>(button);
    return nullptr;
}

// Types text over the whole of a field, as a user does.
void retype(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

QStringList pendingList() { return ProxySettings::shared().serverPasswordsPending(); }

ServerProfileManager &restart()
{
    ServerProfileManager::resetForTesting();
    return ServerProfileManager::shared();
}

class ProfileKeyring : public ProxyFixture
{
protected:
    bool noticed(const char *title) const { return noticeTitles().contains(ProxyTexts::text(title)); }
    // The text of the last notice with that title.
    QString noticeText(const char *title) const
    {
        for (auto it = notices.crbegin(); it != notices.crend(); ++it)
            if (it->title == ProxyTexts::text(title))
                return it->text;
        return {};
    }
};

TEST_F(ProfileKeyring, ASaveHandsTheKeyringOnlyWhatChanged)
{
    auto counting = std::make_shared<CountingKeyring>(keyring);
    Keychain::setBackend(counting);
    ServerProfileManager::shared().profiles = proxyprofiles::numbered(5);
    const QStringList uuids = uuidsOf(ServerProfileManager::shared().profiles);
    const QString file = proxyprofiles::importFile(home(), 30);
    struct Step
    {
        const char *name;
        std::function<void(ServerProfileManager &)> change;
        std::function<QStringList()> written;
        int removals = 0;
    };
    const Step steps[] = {
        {"a first save writes every password", [](ServerProfileManager &) {}, [&] { return uuids; }},
        {"a save with nothing changed writes nothing", [](ServerProfileManager &) {}, [] { return QStringList(); }},
        {"one changed password is the one written",
         [](ServerProfileManager &m) { m.profiles[2].password = QStringLiteral("changed"); },
         [&] { return QStringList{uuids.at(2)}; }},
        {"a removed profile's item is removed",
         [](ServerProfileManager &m) { m.profiles.removeAt(4); }, [] { return QStringList(); }, 1},
        {"the passwords read at a start are known", [](ServerProfileManager &) { restart(); },
         [] { return QStringList(); }},
        {"an import writes each new entry once",
         [&](ServerProfileManager &m) { ASSERT_EQ(m.importConfigFile(file), 30); },
         [] { return uuidsOf(ServerProfileManager::shared().profiles.mid(4)); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const int removalsBefore = counting->removals;
        step.change(ServerProfileManager::shared());
        ServerProfileManager &m = ServerProfileManager::shared();
        m.save();
        ASSERT_TRUE(m.finishKeyringWrites(10000));
        EXPECT_EQ(counting->takeWritten(), step.written());
        EXPECT_EQ(counting->removals - removalsBefore, step.removals);
        EXPECT_TRUE(pendingList().isEmpty());
    }
    EXPECT_FALSE(keyring->has(uuids.at(4)));
    // Every password comes back, the changed one as changed.
    const QList<ServerProfile> back = restart().profiles;
    ASSERT_EQ(back.size(), 34);
    EXPECT_EQ(back.at(2).password, QStringLiteral("changed"));
    EXPECT_EQ(back.at(33).password, QStringLiteral("imported-29"));
}

TEST_F(ProfileKeyring, AHungKeyringHoldsNeitherTheSaveNorTheWindow)
{
    // Refused writes go again only when the keyring answers another call.
    ServerProfileManager::setKeyringWaitsForTesting({.retryFirstMs = 600000, .retryMaxMs = 600000});
    auto hung = std::make_shared<HangingKeyring>();
    Keychain::setBackend(hung);
    ServerProfileManager &m = ServerProfileManager::shared();
    m.profiles = proxyprofiles::numbered(2);
    const QStringList uuids = uuidsOf(m.profiles);
    {
        PreferencesWindowController window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        retype(window.passwordTextField, QStringLiteral("typed-0"));
        QTest::mouseClick(okButton(window), Qt::LeftButton);
        EXPECT_FALSE(window.isVisible());
    }
    // The settings are written; the keyring's write is under way on its own thread.
    EXPECT_EQ(ProxySettings::shared().serverProfiles()->size(), 2);
    QStringList bothPending = uuids;
    bothPending.sort();
    EXPECT_EQ(pendingList(), bothPending);
    ASSERT_TRUE(testenv::waitUntil([&] { return hung->entered() == 1; }));

    // The window answers clicks and keys while the keyring hangs, and OK
    // saves again: the second profile's write waits, replaced by the newer one.
    PreferencesWindowController again;
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    QTest::mouseClick(again.profilesTableView->viewport(), Qt::LeftButton, Qt::NoModifier,
                      again.profilesTableView->visualItemRect(again.profilesTableView->item(1)).center());
    EXPECT_EQ(again.editingRow(), 1);
    EXPECT_EQ(again.hostTextField->text(), QStringLiteral("node-1.example"));
    retype(again.passwordTextField, QStringLiteral("typed-1"));
    QTest::mouseClick(okButton(again), Qt::LeftButton);
    EXPECT_FALSE(again.isVisible());
    EXPECT_EQ(m.profiles.at(1).password, QStringLiteral("typed-1"));

    // Long work is told; once the keyring gives up, the writes waiting
    // behind wait untried and the passwords are kept for the session.
    ASSERT_TRUE(testenv::waitUntil([&] { return noticed("Saving server passwords to the keyring…"); }));
    EXPECT_EQ(noticeText("Saving server passwords to the keyring…"), QStringLiteral("2") + ProxyTexts::text(" items"));
    hung->release();
    ASSERT_TRUE(testenv::waitUntil([&] { return noticed("Server passwords are kept until the client quits."); }));
    EXPECT_FALSE(m.finishKeyringWrites(5000));
    EXPECT_EQ(m.keyringWritesLeft(), 2);
    EXPECT_EQ(hung->entered(), 1);
    EXPECT_FALSE(noticed("Server passwords are saved in the keyring."));
    EXPECT_EQ(passwordsOf(m.profiles), (QStringList{"typed-0", "typed-1"}));
    EXPECT_EQ(pendingList().size(), 2);

    // The keyring answers again: the next write it takes sends the refused
    // ones after it, and the user hears that they are in.
    hung->release(true);
    m.profiles.append(proxyprofiles::numbered(3).at(2));
    m.save();
    ASSERT_TRUE(testenv::waitUntil([&] { return noticed("Server passwords are saved in the keyring."); }));
    EXPECT_EQ(m.keyringWritesLeft(), 0);
    EXPECT_TRUE(pendingList().isEmpty());
    EXPECT_EQ(hung->memory.size(), 3);
    EXPECT_EQ(passwordsOf(restart().profiles), (QStringList{"typed-0", "typed-1", "password-2"}));
}

TEST_F(ProfileKeyring, ARefusedWriteGoesAgainAfterABackOff)
{
    ServerProfileManager::setKeyringWaitsForTesting({.retryFirstMs = 20, .retryMaxMs = 80});
    keyring->cause = KeychainBackend::Result::Cause::locked;
    keyring->refuse = true;
    ServerProfileManager &m = ServerProfileManager::shared();
    m.profiles = proxyprofiles::numbered(3);
    m.save();
    ASSERT_TRUE(testenv::waitUntil([&] { return noticed("Server passwords are kept until the client quits."); }));
    EXPECT_EQ(pendingList().size(), 3);
    // Unlocked, with nothing more handed over: the back-off alone writes them.
    keyring->refuse = false;
    ASSERT_TRUE(testenv::waitUntil([&] { return noticed("Server passwords are saved in the keyring."); }));
    EXPECT_EQ(keyring->size(), 3);
    EXPECT_TRUE(pendingList().isEmpty());
}

TEST_F(ProfileKeyring, LongKeyringWorkIsToldAndSoIsItsEnd)
{
    auto hung = std::make_shared<HangingKeyring>();
    Keychain::setBackend(hung);
    ServerProfileManager &m = ServerProfileManager::shared();
    m.profiles = proxyprofiles::numbered(3);
    m.save();
    ASSERT_TRUE(testenv::waitUntil([&] { return noticed("Saving server passwords to the keyring…"); }));
    EXPECT_EQ(noticeText("Saving server passwords to the keyring…"), QStringLiteral("3") + ProxyTexts::text(" items"));
    EXPECT_FALSE(m.finishKeyringWrites(0));
    hung->release(true);
    ASSERT_TRUE(testenv::waitUntil([&] { return noticed("Server passwords are saved in the keyring."); }));
    EXPECT_EQ(hung->memory.size(), 3);
    EXPECT_TRUE(pendingList().isEmpty());
    EXPECT_EQ(noticeTitles().count(ProxyTexts::text("Saving server passwords to the keyring…")), 1);
}

TEST_F(ProfileKeyring, TheStartWaitsOnceForAKeyringThatHangsOrIsLockedAndOnForOneThatAnswers)
{
    ServerProfileManager::shared().profiles = proxyprofiles::numbered(30);
    const QStringList uuids = uuidsOf(ServerProfileManager::shared().profiles);
    ServerProfileManager::shared().save();
    ServerProfileManager::resetForTesting();
    ASSERT_EQ(keyring->size(), 30);
    // The start gives up after 300 ms without an answer; no limit in all to speak of.
    ServerProfileManager::setKeyringWaitsForTesting({.startMs = 300, .startLimitMs = 60000, .quitMs = 300});

    {
        SCOPED_TRACE("a keyring that hangs");
        auto hung = std::make_shared<HangingKeyring>();
        Keychain::setBackend(hung);
        notices.clear();
        ServerProfileManager &m = restart();
        // One read was begun; the others were given up with it.
        ASSERT_EQ(m.profiles.size(), 30);
        for (const QString &uuid : uuids)
            EXPECT_EQ(m.passwordProblem(uuid), ProxyTexts::text("The keyring is locked.")) << uuid.toStdString();
        EXPECT_EQ(noticeTitles(), QStringList{ProxyTexts::text("Some server profiles need their password again.")});
        hung->release(true);
        m.save();
        EXPECT_TRUE(m.finishKeyringWrites(5000));
        EXPECT_LE(hung->entered(), 1);
        // Nothing was written over the items, and none is taken for stale.
        EXPECT_EQ(ProxySettings::shared().serverProfiles()->size(), 30);
        EXPECT_TRUE(pendingList().isEmpty());
    }
    {
        SCOPED_TRACE("a locked keyring that answers each read after a failed unlock prompt");
        keyring->cause = KeychainBackend::Result::Cause::locked;
        keyring->refuse = true;
        auto prompting = std::make_shared<CountingKeyring>(keyring);
        prompting->delayMs = 20;
        Keychain::setBackend(prompting);
        notices.clear();
        ServerProfileManager &m = restart();
        // One prompt; the others are taken as locked without asking.
        EXPECT_EQ(prompting->reads, 1);
        ASSERT_EQ(m.profiles.size(), 30);
        for (const QString &uuid : uuids)
            EXPECT_EQ(m.passwordProblem(uuid), ProxyTexts::text("The keyring is locked.")) << uuid.toStdString();
        EXPECT_EQ(noticeTitles(), QStringList{ProxyTexts::text("Some server profiles need their password again.")});
        // Saved while locked, the profiles keep their items.
        m.save();
        EXPECT_TRUE(m.finishKeyringWrites(5000));
        EXPECT_TRUE(prompting->takeWritten().isEmpty());
        keyring->refuse = false;
    }
    {
        SCOPED_TRACE("a keyring that answers every read, slower in all than the wait for one");
        auto slow = std::make_shared<CountingKeyring>(keyring);
        slow->delayMs = 40;
        Keychain::setBackend(slow);
        notices.clear();
        ServerProfileManager &m = restart();
        EXPECT_EQ(slow->reads, 30);
        EXPECT_EQ(passwordsOf(m.profiles), passwordsOf(proxyprofiles::numbered(30)));
        EXPECT_TRUE(notices.isEmpty());
    }
}

// Quitting right after a save of many passwords, the keyring having stalled
// on one of them.
TEST_F(ProfileKeyring, AQuitAfterAKeyringStallLeavesEveryPasswordStored)
{
    using Ending = StallOnceKeyring::Ending;
    struct Case
    {
        const char *name;
        Ending ending;
        bool duringQuit;
        int writeCalls; // each password written once, the refused one twice
    };
    const Case cases[] = {
        {"the stall ends refused before the quit", Ending::refused, false, 41},
        {"the stall ends refused during the quit", Ending::refused, true, 41},
        {"the stalled write was done late, refused before the quit", Ending::doneAfterAll, false, 40},
        {"the stall ends answered during the quit", Ending::answered, true, 40},
    };
    // Neither a back-off nor the quit's bound on silence ends anything here.
    ServerProfileManager::setKeyringWaitsForTesting({.quitMs = 60000, .retryFirstMs = 600000, .retryMaxMs = 600000});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto stalling = std::make_shared<StallOnceKeyring>();
        Keychain::setBackend(stalling);
        ServerProfileManager::resetForTesting();
        ProxySettings::shared().setServerProfiles({});
        ServerProfileManager &m = ServerProfileManager::shared();
        m.profiles = proxyprofiles::numbered(40);
        m.save();
        ASSERT_TRUE(testenv::waitUntil([&] { return stalling->stalled(); }));
        if (c.duringQuit) {
            QTimer::singleShot(0, [stalling, ending = c.ending] { stalling->release(ending); });
        } else {
            stalling->release(c.ending);
            // The stalled write and the 39 behind it wait for the keyring.
            EXPECT_FALSE(m.finishKeyringWrites(10000));
            EXPECT_EQ(m.keyringWritesLeft(), 40);
            EXPECT_EQ(stalling->writeCalls(), 1);
        }
        EXPECT_EQ(ServerProfileManager::finishSession(), ServerProfileManager::QuitWait::done);
        EXPECT_TRUE(pendingList().isEmpty());
        EXPECT_EQ(stalling->memory.size(), 40);
        EXPECT_EQ(stalling->writeCalls(), c.writeCalls);
        EXPECT_EQ(passwordsOf(restart().profiles), passwordsOf(proxyprofiles::numbered(40)));
    }
}

TEST_F(ProfileKeyring, AQuitStopsWaitingForAKeyringThatRefusesOrHangs)
{
    using QuitWait = ServerProfileManager::QuitWait;
    struct Case
    {
        const char *name;
        std::function<std::shared_ptr<KeychainBackend>()> keyring;
        int quitMs;
        QuitWait outcome;
    };
    const Case cases[] = {
        // However long the bound on silence: a keyring that refuses again is
        // not waited for.
        {"a locked keyring", [] {
             auto locked = std::make_shared<MemoryKeyring>();
             locked->refuse = true;
             locked->cause = KeychainBackend::Result::Cause::locked;
             return locked;
         }, 600000, QuitWait::refusing},
        {"a keyring that does not answer", [] { return std::make_shared<HangingKeyring>(); }, 300, QuitWait::silent},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerProfileManager::setKeyringWaitsForTesting({.quitMs = c.quitMs});
        const std::shared_ptr<KeychainBackend> backend = c.keyring();
        Keychain::setBackend(backend);
        ServerProfileManager::resetForTesting();
        ProxySettings::shared().setServerProfiles({});
        ServerProfileManager &m = ServerProfileManager::shared();
        m.profiles = proxyprofiles::numbered(5);
        const QStringList uuids = uuidsOf(m.profiles);
        m.save();
        EXPECT_EQ(ServerProfileManager::finishSession(), c.outcome);
        QStringList sorted = uuids;
        sorted.sort();
        EXPECT_EQ(pendingList(), sorted);
        // The next start, with a keyring that answers: they ask for their password.
        ServerProfileManager::resetForTesting();
        if (auto hung = std::dynamic_pointer_cast<HangingKeyring>(backend))
            hung->release();
        Keychain::setBackend(keyring);
        ServerProfileManager &next = ServerProfileManager::shared();
        for (const QString &uuid : uuids)
            EXPECT_EQ(next.passwordProblem(uuid), ProxyTexts::text("Its password could not be saved in the keyring."));
    }
}

TEST_F(ProfileKeyring, TheQuitDialogCountsWhatIsLeftAndItsButtonQuitsAtOnce)
{
    ServerProfileManager::setKeyringWaitsForTesting({.quitMs = 600000});
    auto hung = std::make_shared<HangingKeyring>();
    Keychain::setBackend(hung);
    ServerProfileManager &m = ServerProfileManager::shared();
    m.profiles = proxyprofiles::numbered(3);
    m.save();
    ASSERT_TRUE(testenv::waitUntil([&] { return hung->entered() == 1; }));
    // The user, once the dialog is up: reads it and clicks "Quit Anyway".
    QString shown;
    bool modal = false;
    QTimer user;
    user.setInterval(20);
    user.callOnTimeout([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<KeyringQuitDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            user.stop();
            shown = dialog->leftLabel->text();
            modal = dialog->isModal() || dialog->windowModality() == Qt::ApplicationModal;
            QTest::mouseClick(dialog->quitAnywayButton, Qt::LeftButton);
            return;
        }
    });
    user.start();
    // Should the dialog never come, the keyring refuses after a while and
    // the wait ends otherwise.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    giveUp.callOnTimeout([hung] { hung->release(); });
    giveUp.start(30000);
    EXPECT_EQ(ServerProfileManager::finishSession(), ServerProfileManager::QuitWait::quitAnyway);
    EXPECT_EQ(shown, ProxyTexts::text("%1 left").arg(3));
    EXPECT_TRUE(modal);
    EXPECT_EQ(pendingList().size(), 3);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<KeyringQuitDialog *>(w) && w->isVisible());
    hung->release();
}

// The real keyring, in a child process of its own per case.
TEST(ProfileKeyringReal, OnARealGnomeKeyring)
{
    if (const QString missing = realkeyring::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const char *const cases[] = {"OneChangedPasswordOfManyIsTheOneWritten", "ARefusedPasswordIsAskedForAfterARestart",
                                 "ALockedKeyringIsToldFromAMissingItem", "AQuitRightAfterASaveOfManyLeavesThemAllStored"};
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    for (const char *name : cases) {
        const QString result =
            testenv::runChild(QStringLiteral("RealKeyringChild.") + QLatin1String(name), QLatin1String(name), true, env);
        if (result.startsWith(QLatin1String("skipped")))
            GTEST_SKIP() << result.toStdString();
        EXPECT_EQ(result, QStringLiteral("passed")) << name << ": " << result.toStdString();
    }
}

// Runs only as a child of ProfileKeyringReal: an unlocked gnome-keyring of
// its own, under the test's home; the system keyring as the backend,
// behind a count of the calls.
class RealKeyringChild : public ProfileKeyring
{
protected:
    void SetUp() override
    {
        ProfileKeyring::SetUp();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (!testenv::childMode(name.c_str()))
            GTEST_SKIP() << "runs as a child of ProfileKeyringReal";
        if (const QString why = daemon.start(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        system = QtKeychainBackend::shared();
        counting = std::make_shared<CountingKeyring>(system);
        Keychain::setBackend(counting);
    }
    KeychainBackend::Result item(const QString &uuid) { return system->read(kService, uuid); }
    // count numbered profiles saved, their passwords in the keyring.
    static void saveNumbered(ServerProfileManager &m, int count, QStringList *uuids)
    {
        m.profiles = proxyprofiles::numbered(count);
        *uuids = uuidsOf(m.profiles);
        m.save();
        ASSERT_TRUE(m.finishKeyringWrites(60000));
    }

    realkeyring::UnlockedKeyring daemon;
    std::shared_ptr<KeychainBackend> system;
    std::shared_ptr<CountingKeyring> counting;
};

TEST_F(RealKeyringChild, OneChangedPasswordOfManyIsTheOneWritten)
{
    ServerProfileManager &first = ServerProfileManager::shared();
    QStringList uuids;
    ASSERT_NO_FATAL_FAILURE(saveNumbered(first, 20, &uuids));
    EXPECT_EQ(counting->takeWritten(), uuids);

    ServerProfileManager &m = restart();
    EXPECT_EQ(counting->reads, 20);
    EXPECT_EQ(passwordsOf(m.profiles), passwordsOf(proxyprofiles::numbered(20)));
    m.profiles[7].password = QStringLiteral("changed");
    m.save();
    ASSERT_TRUE(m.finishKeyringWrites(60000));
    EXPECT_EQ(counting->takeWritten(), QStringList{uuids.at(7)});
    EXPECT_EQ(item(uuids.at(7)).data, QByteArray("changed"));
    m.profiles.removeAt(3);
    m.save();
    ASSERT_TRUE(m.finishKeyringWrites(60000));
    EXPECT_EQ(counting->takeWritten(), QStringList());
    EXPECT_EQ(item(uuids.at(3)).status, KeychainBackend::Status::NotFound);

    const QList<ServerProfile> back = restart().profiles;
    ASSERT_EQ(back.size(), 19);
    EXPECT_EQ(back.at(6).password, QStringLiteral("changed"));
    EXPECT_EQ(back.at(18).password, QStringLiteral("password-19"));
}

TEST_F(RealKeyringChild, ARefusedPasswordIsAskedForAfterARestart)
{
    ServerProfileManager &first = ServerProfileManager::shared();
    QStringList uuids;
    ASSERT_NO_FATAL_FAILURE(saveNumbered(first, 2, &uuids));
    ASSERT_TRUE(pendingList().isEmpty());

    // Locked as the desktop locks it: the new password is refused and kept
    // for this session, and the user told.
    ASSERT_TRUE(daemon.lockDefaultCollection());
    first.profiles[0].password = QStringLiteral("new-0");
    first.save();
    // Refused, it stays due; the quit tries it again, is refused again and ends.
    EXPECT_FALSE(first.finishKeyringWrites(60000));
    ASSERT_TRUE(noticed("Server passwords are kept until the client quits."));
    EXPECT_EQ(noticeText("Server passwords are kept until the client quits."),
              ProxyTexts::text("The keyring is locked.") + QLatin1Char(' ') +
                                       ProxyTexts::text("After a restart each server asks for its password again."));
    EXPECT_EQ(pendingList(), QStringList{uuids.at(0)});
    EXPECT_EQ(first.profiles.at(0).password, QStringLiteral("new-0"));

    // The next start, the keyring unlocked again with the old password in
    // its item: the profile asks for its password, as the user was told.
    EXPECT_EQ(ServerProfileManager::finishSession(), ServerProfileManager::QuitWait::refusing);
    ServerProfileManager::resetForTesting();
    ASSERT_TRUE(daemon.unlockDefaultCollection());
    ASSERT_EQ(item(uuids.at(0)).data, QByteArray("password-0"));
    notices.clear();
    ServerProfileManager &next = ServerProfileManager::shared();
    EXPECT_EQ(passwordsOf(next.profiles), (QStringList{QString(), QStringLiteral("password-1")}));
    EXPECT_EQ(next.passwordProblem(uuids.at(0)), ProxyTexts::text("Its password could not be saved in the keyring."));
    EXPECT_TRUE(noticed("Some server profiles need their password again."));
    // Saved as it is, it stays asking; typed again, the mark goes with the write.
    next.save();
    ASSERT_TRUE(next.finishKeyringWrites(60000));
    EXPECT_EQ(pendingList(), QStringList{uuids.at(0)});
    EXPECT_EQ(item(uuids.at(0)).data, QByteArray("password-0"));
    next.profiles[0].password = QStringLiteral("typed-0");
    next.save();
    ASSERT_TRUE(next.finishKeyringWrites(60000));
    EXPECT_TRUE(pendingList().isEmpty());
    EXPECT_EQ(passwordsOf(restart().profiles), (QStringList{"typed-0", "password-1"}));
}

TEST_F(RealKeyringChild, ALockedKeyringIsToldFromAMissingItem)
{
    ServerProfileManager &first = ServerProfileManager::shared();
    QStringList uuids;
    ASSERT_NO_FATAL_FAILURE(saveNumbered(first, 3, &uuids));
    ASSERT_EQ(system->remove(kService, uuids.at(0)).status, KeychainBackend::Status::Ok);
    ServerProfileManager::resetForTesting();
    ASSERT_TRUE(daemon.lockDefaultCollection());

    // The first read finds no item; the second finds the keyring locked,
    // and the third is not asked: it is locked too.
    notices.clear();
    counting->reads = 0;
    ServerProfileManager &next = ServerProfileManager::shared();
    EXPECT_EQ(passwordsOf(next.profiles), (QStringList{QString(), QString(), QString()}));
    EXPECT_EQ(next.passwordProblem(uuids.at(0)), ProxyTexts::text("Its password is not in the keyring."));
    EXPECT_EQ(next.passwordProblem(uuids.at(1)), ProxyTexts::text("The keyring is locked."));
    EXPECT_EQ(next.passwordProblem(uuids.at(2)), ProxyTexts::text("The keyring is locked."));
    EXPECT_EQ(counting->reads, 2);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().text.startsWith(ProxyTexts::text("Its password is not in the keyring.")));
}

TEST_F(RealKeyringChild, AQuitRightAfterASaveOfManyLeavesThemAllStored)
{
    ServerProfileManager &first = ServerProfileManager::shared();
    QStringList uuids;
    ASSERT_NO_FATAL_FAILURE(saveNumbered(first, 60, &uuids));
    for (int i = 0; i < 60; ++i)
        first.profiles[i].password = QStringLiteral("quit-%1").arg(i);
    first.save();
    EXPECT_EQ(ServerProfileManager::finishSession(), ServerProfileManager::QuitWait::done);
    EXPECT_TRUE(pendingList().isEmpty());
    const QStringList back = passwordsOf(restart().profiles);
    ASSERT_EQ(back.size(), 60);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(back.at(i), QStringLiteral("quit-%1").arg(i));
}

} // namespace
