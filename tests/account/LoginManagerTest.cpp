/*
 * Tests the account session below the pages by calling the operations of LoginManager directly
 * against the development service or against replies set for one path. run() turns the callbacks
 * of an operation into an Outcome and waits for it; tests that care about the end of the request
 * pass their own callbacks instead. A successful sign-in stores the session, runs the pending
 * action and fetches the user information with a second request, which is why many tests wait for
 * counts->userInfo separately. A second store opened on storePath plays the next start of the
 * program.
 */
#include "AccountFixture.h"

#include "AppConfig.h"
#include "VQNetWork.h"

#include <QThread>

#include <future>

#include <functional>

namespace {

// The defaults describe an operation that has not answered. message is filled only by a failure,
// and calls shows whether more than one callback came.
struct Outcome
{
    bool done = false;
    bool ok = false;
    QString message;
    int calls = 0;
};

using Operation = std::function<void(LoginManager::Success, LoginManager::Failure)>;

// Runs one operation of the session and waits for its callback.
Outcome run(const Operation &op)
{
    // Both callbacks hold a share of the outcome, so one that comes after the wait has timed out
    // still writes to a living object and not to a dead stack frame.
    auto outcome = std::make_shared<Outcome>();
    op([outcome] { outcome->done = outcome->ok = true; ++outcome->calls; },
       [outcome](const QString &m) { outcome->done = true; outcome->message = m; ++outcome->calls; });
    EXPECT_TRUE(testenv::waitUntil([&] { return outcome->done; }, 20000));
    // One more round of events gives a second, surplus callback the chance to be counted before
    // the outcome is copied.
    QCoreApplication::processEvents();
    return *outcome;
}

// The helpers wrap one operation each and wait for its answer, so a test can read as a plain
// sequence of calls. They all work on the manager of the fixture.
class LoginManagerTest : public AccountFixture
{
protected:
    // With the area code left empty, the request carries no areacode at all.
    Outcome sendCode(const QString &account, const QString &areaCode = QString())
    {
        return run([&](auto s, auto f) { manager->sendCode(account, areaCode, s, f); });
    }
    // Mind the order: this helper takes the code before the password, while
    // LoginManager::codeLogin takes the password first. An empty password goes out as "1".
    Outcome codeLogin(const QString &account, const QString &code, const QString &password = QString())
    {
        return run([&](auto s, auto f) { manager->codeLogin(account, password, code, s, f); });
    }
    Outcome login(const QString &account, const QString &password)
    {
        return run([&](auto s, auto f) { manager->login(account, password, s, f); });
    }
    Outcome fetch()
    {
        return run([&](auto s, auto f) { manager->fetchServerTime(s, f); });
    }
};

TEST_F(LoginManagerTest, RequestsCarryTheParametersOfTheirAccountKind)
{
    // The stored channel is sent along by the code sign-in but not by the password sign-in, so it
    // has to be in the store before the first row runs.
    store->setString(QStringLiteral("qudao7"), LoginManager::channelStoreKey());
    struct Case
    {
        // expected lists parameters that must arrive with these values, absent those that must not
        // arrive. Parameters in neither list are not checked.
        const char *what;
        std::function<void()> call;
        std::string path;
        QVariantMap expected;
        QStringList absent;
    };
    // The type follows from the account and the way of signing in: 2 for a phone number with a
    // password, 4 for an e-mail address with one, 11 and 12 for the same two with a code.
    const Case cases[] = {
        {"password, phone", [&] { login(QStringLiteral("13800138000"), QStringLiteral("pw")); }, "mac/member/login",
         {{"objects", "13800138000"}, {"password", "pw"}, {"type", "2"}}, {"code", "channel"}},
        {"password, e-mail", [&] { login(QStringLiteral("a@b.cn"), QStringLiteral("pw")); }, "mac/member/login",
         {{"objects", "a@b.cn"}, {"password", "pw"}, {"type", "4"}}, {}},
        {"code request, phone with area code", [&] { sendCode(QStringLiteral("13900000001"), QStringLiteral("86")); },
         "mac/member/send_code", {{"objects", "13900000001"}, {"type", "11"}, {"areacode", "86"}}, {}},
        {"code request, e-mail", [&] { sendCode(QStringLiteral("c@d.cn")); }, "mac/member/send_code",
         {{"objects", "c@d.cn"}, {"type", "12"}}, {"areacode"}},
        {"code sign-in keeps the code as typed", [&] { codeLogin(QStringLiteral("13900000002"), QStringLiteral("012345")); },
         "mac/member/login",
         {{"objects", "13900000002"}, {"password", "1"}, {"code", "012345"}, {"type", "11"}, {"channel", "qudao7"}}, {}},
        {"code sign-in, e-mail, with password", [&] { codeLogin(QStringLiteral("e@f.cn"), QStringLiteral("7"), QStringLiteral("x")); },
         "mac/member/login", {{"password", "x"}, {"code", "7"}, {"type", "12"}}, {}},
        {"user information while signed out", [&] { fetch(); }, "mac/member/getServerTime", {{"member_id", "0"}},
         {"token"}},
        {"password reset", [&] { run([&](auto s, auto f) { manager->resetPassword(QStringLiteral("13800138000"), QStringLiteral("newpass1"), QStringLiteral("000123"), s, f); }); },
         "mac/User/ResetPassword", {{"phone", "13800138000"}, {"password", "newpass1"}, {"captcha", "000123"}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the requests of the row before, so that the count of one below belongs to this row
        // alone.
        service->clearRequests();
        // Only the request matters here, not its outcome. The row for user information expects
        // member_id 0 and no token, so no row before it may end up signed in.
        c.call();
        const auto requests = service->requests(c.path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().rejection, "");
        EXPECT_EQ(requests.front().method, "POST");
        for (auto it = c.expected.constBegin(); it != c.expected.constEnd(); ++it)
            EXPECT_EQ(requests.front().params.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
        for (const QString &key : c.absent)
            EXPECT_FALSE(requests.front().params.contains(key)) << key.toStdString();
    }
}

TEST_F(LoginManagerTest, PasswordSignInStoresTheSessionRunsThePendingActionOnceAndFetchesUserInfo)
{
    // The second value is 10 days and 30 seconds. Its text below is "10天0分": hours that are zero
    // are left out, while the minutes stay even at zero.
    demo->setDemoTime(3 * 86400 + 4 * 3600 + 5 * 60 + 30, 10 * 86400 + 30);
    int actions = 0;
    bool signedInWhenActionRan = false;
    // Notes the state at the moment the action runs, because an action that waited for the sign-in
    // has to find the session already in place.
    manager->setMyAction([&] { ++actions; signedInWhenActionRan = manager->isSignedIn(); });

    const Outcome outcome = login(QStringLiteral("13800138000"), QStringLiteral("velto123"));
    ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(manager->model().member_id, "10001");
    EXPECT_EQ(manager->model().phone, "13800138000");
    // The session does not keep the password it was made with.
    EXPECT_TRUE(manager->model().pass.isEmpty());
    EXPECT_EQ(counts->login, 1);
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(signedInWhenActionRan);
    EXPECT_FALSE(manager->hasPendingAction()) << "the pending action is cleared once it ran";

    // The success callback comes before the user information, which is fetched by a request of its
    // own; userModel() is checked only after that one has been counted.
    ASSERT_TRUE(testenv::waitUntil([&] { return counts->userInfo == 1; }, 20000));
    const auto info = lastParams("mac/member/getServerTime");
    EXPECT_EQ(info.value("member_id").toString(), "10001");
    EXPECT_EQ(info.value("token").toString(), manager->sessionToken());
    EXPECT_EQ(manager->userModel().user_id, "10001");
    EXPECT_EQ(manager->userModel().vipRemainingText(), "3天4小时5分");
    EXPECT_EQ(manager->userModel().remainingText(), "10天0分");
    EXPECT_EQ(manager->userModel().vip_is_stopped, "0");

    // Signing in again does not run the action a second time.
    manager->logout();
    ASSERT_TRUE(login(QStringLiteral("13800138000"), QStringLiteral("velto123")).ok);
    EXPECT_EQ(actions, 1);
}

TEST_F(LoginManagerTest, AnActionLeftByThePendingActionIsKept)
{
    int second = 0;
    // The action sets another one while it runs. The manager therefore has to let go of the first
    // before or while running it; clearing the slot afterwards would lose the second, which is to
    // run at the next sign-in.
    manager->setMyAction([&] { manager->setMyAction([&] { ++second; }); });
    ASSERT_TRUE(login(QStringLiteral("13800138000"), QStringLiteral("velto123")).ok);
    EXPECT_TRUE(manager->hasPendingAction());
    manager->logout();
    ASSERT_TRUE(login(QStringLiteral("13800138000"), QStringLiteral("velto123")).ok);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(manager->hasPendingAction());
}

TEST_F(LoginManagerTest, CodeSignInNeedsTheCodeThatWasSentAndRegistersNewAccounts)
{
    // No code was asked for yet, so even the code the service would send is refused.
    EXPECT_EQ(codeLogin(QStringLiteral("13700000000"), QStringLiteral("123456")).message, "请先获取验证码");
    ASSERT_TRUE(sendCode(QStringLiteral("13700000000"), QStringLiteral("86")).ok);
    // The second request comes too soon and is refused, but it does not spoil the first code,
    // which still signs in below, even after a wrong attempt.
    EXPECT_EQ(sendCode(QStringLiteral("13700000000"), QStringLiteral("86")).message, "验证码发送过于频繁，请稍后再试");

    const Outcome wrong = codeLogin(QStringLiteral("13700000000"), QStringLiteral("654321"));
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.message, "验证码错误");
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(counts->login, 0);

    ASSERT_TRUE(codeLogin(QStringLiteral("13700000000"), QStringLiteral("123456")).ok);
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(manager->model().phone, "13700000000");
    // The id of a new account is not known beforehand; "0" is the value of the empty session.
    EXPECT_NE(manager->model().member_id, "0");
    ASSERT_TRUE(testenv::waitUntil([&] { return counts->userInfo == 1; }, 20000));
    EXPECT_EQ(manager->userModel().vipRemainingText(), "已到期，请充值") << "a new account has no time yet";
}

TEST_F(LoginManagerTest, FailuresReportTheServiceMessageOrTheNetworkText)
{
    struct Case
    {
        const char *what;
        std::function<void()> arrange;
        const char *message;
    };
    // The order matters: the first row needs the answer of the development service itself, and
    // every later row replaces the reply for the same path. A reply with a member_id but no token
    // counts as a failure, and an empty message gives way to the general network text.
    const Case cases[] = {
        {"wrong password", [] {}, "账号或密码错误"},
        {"refusal without a message", [&] { service->route("mac/member/login", FakeService::Reply::error(100199, "")); },
         "网络错误,请重试"},
        {"server error page", [&] { service->route("mac/member/login", FakeService::Reply::of(FakeService::Mode::Html500)); },
         "网络错误,请重试"},
        {"success without a session", [&] { service->route("mac/member/login", FakeService::Reply::ok({{"member_id", "5"}})); },
         "网络错误,请重试"},
        {"connection dropped", [&] { service->route("mac/member/login", FakeService::Reply::of(FakeService::Mode::Drop)); },
         "网络错误,请重试"},
    };
    int actions = 0;
    manager->setMyAction([&] { ++actions; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const Outcome outcome = login(QStringLiteral("13800138000"), QStringLiteral("wrong"));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.message, QString::fromUtf8(c.message));
        EXPECT_FALSE(manager->isSignedIn());
    }
    EXPECT_EQ(counts->login, 0);
    EXPECT_EQ(actions, 0);
    // A failed sign-in leaves the action waiting for one that succeeds.
    EXPECT_TRUE(manager->hasPendingAction());
}

// A list where one record belongs calls neither outcome callback and changes
// nothing; only the request's end is told, once, so a page can take the next
// click. Every operation, every reply of another shape.
TEST_F(LoginManagerTest, AListWhereOneRecordWasExpectedCallsNeitherCallbackAndOnlyEndsTheRequest)
{
    // Signed in first, because only a filled session can show that the odd replies leave it as it
    // was.
    signIn();
    // A copy, not a reference, so that it keeps the old values whatever the calls below do to the
    // manager.
    const LoginModel sessionBefore = manager->model();
    const QString userBefore = manager->userModel().user_id;
    using Request = std::function<void(LoginManager::Success, LoginManager::Failure, LoginManager::Finished)>;
    struct Case
    {
        const char *what;
        std::string path;
        Request send;
    };
    LoginManager *m = manager.get();
    const Case cases[] = {
        {"password sign-in", "mac/member/login",
         [m](auto s, auto f, auto d) { m->login(QStringLiteral("13900139000"), QStringLiteral("x1"), s, f, d); }},
        {"code sign-in", "mac/member/login",
         [m](auto s, auto f, auto d) { m->codeLogin(QStringLiteral("13900139000"), QString(), QStringLiteral("1"), s, f, d); }},
        {"code", "mac/member/send_code",
         [m](auto s, auto f, auto d) { m->sendCode(QStringLiteral("13900139000"), QStringLiteral("86"), s, f, d); }},
        {"password reset", "mac/User/ResetPassword",
         [m](auto s, auto f, auto d) { m->resetPassword(QStringLiteral("13900139000"), QStringLiteral("x1"), QStringLiteral("1"), s, f, d); }},
        {"user information", "mac/member/getServerTime", [m](auto s, auto f, auto d) { m->fetchServerTime(s, f, d); }},
    };
    // The sign-in above has already raised these counters, so the end of the test compares with
    // their values from here and not with zero.
    const int loginsBefore = counts->login;
    const int logoutsBefore = counts->logout;
    const int infosBefore = counts->userInfo;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record inside the list has the fields a sign-in or a user information reply would
        // need. Only the list around it makes the reply unusable, so code that simply took the
        // first element would be noticed.
        service->route(c.path, FakeService::Reply::ok(nlohmann::json::array({{{"member_id", "1"}, {"token", "t"},
                                                                              {"user_id", "7"}}})));
        int outcomes = 0;
        int ends = 0;
        // run() would wait in vain here, since neither outcome callback comes. Both of them raise
        // the same counter, which has to stay at zero.
        c.send([&] { ++outcomes; }, [&](const QString &) { ++outcomes; }, [&] { ++ends; });
        ASSERT_TRUE(testenv::waitUntil([&] { return ends > 0; }, 20000));
        // The end may be told while the call is still being wound up. Waiting until nothing is in
        // flight, and then for the queued events, gives a wrong callback time to show.
        ASSERT_TRUE(testenv::waitUntil([] { return VQNetWork::shared().callsInFlight() == 0; }, 20000));
        QCoreApplication::processEvents();
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(outcomes, 0);
        EXPECT_EQ(manager->model().token, sessionBefore.token);
        EXPECT_EQ(manager->model().phone, sessionBefore.phone);
        EXPECT_EQ(manager->userModel().user_id, userBefore);
    }
    EXPECT_EQ(counts->login, loginsBefore);
    EXPECT_EQ(counts->logout, logoutsBefore);
    EXPECT_EQ(counts->userInfo, infosBefore);
}

// The end of a request is told before its outcome, for every outcome.
TEST_F(LoginManagerTest, TheEndOfARequestComesBeforeItsOutcome)
{
    struct Case
    {
        const char *what;
        std::optional<FakeService::Reply> reply; // none: the development service's own answer
        const char *outcome;
    };
    // The row without a reply of its own has to come first, because a reply set by a later row
    // stays in place for the path.
    const Case cases[] = {
        {"code sent", std::nullopt, "success"},
        {"refused", FakeService::Reply::error(100103, "发送太频繁"), "failure"},
        {"no answer", FakeService::Reply::of(FakeService::Mode::Drop), "failure"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reply)
            service->route("mac/member/send_code", *c.reply);
        // Each callback adds its name, so the finished list gives both the number of callbacks and
        // their order.
        QStringList order;
        manager->sendCode(QStringLiteral("13800138000"), QStringLiteral("86"), [&] { order << "success"; },
                          [&](const QString &) { order << "failure"; }, [&] { order << "end"; });
        ASSERT_TRUE(testenv::waitUntil([&] { return order.size() == 2; }, 20000));
        EXPECT_EQ(order, QStringList({QStringLiteral("end"), QString::fromLatin1(c.outcome)}));
    }
}

TEST_F(LoginManagerTest, TheTokenGoesToTheKeyringNeverToTheSuiteFile)
{
    signIn();
    const QString token = manager->sessionToken();
    ASSERT_EQ(token.size(), 32);
    const QByteArray file = suiteFileBytes();
    // An empty file would pass the next check without proving anything.
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains(token.toUtf8()));
    // Records are filed under the MD5 of their key, so the hashed name is what can be found in the
    // file.
    EXPECT_TRUE(file.contains(CryptStore::md5Hex(QStringLiteral("userKey")).toUtf8())) << "user information is no secret";
    bool inKeyring = false;
    // The token is searched for inside the value, because the keyring item may hold the whole
    // session record. The first part of the item's key has to be the service name.
    for (auto it = keychain->items.constBegin(); it != keychain->items.constEnd(); ++it)
        inKeyring = inKeyring || (it.key().first == kSecretService && it.value().contains(token.toUtf8()));
    EXPECT_TRUE(inKeyring);
}

TEST_F(LoginManagerTest, TheSessionIsRestoredAtTheNextStart)
{
    // 3630 seconds are one hour and 30 seconds, shown after the restart as "1小时0分".
    demo->setDemoTime(3600 + 30, 60);
    signIn();
    const LoginModel before = manager->model();

    // Opened on the same path while the first store is still alive, so the new manager can know
    // only what was really written.
    auto nextStore = openStore(storePath);
    LoginManager next(*nextStore);
    EXPECT_TRUE(next.isSignedIn());
    EXPECT_EQ(next.sessionToken(), before.token);
    EXPECT_EQ(next.model().member_id, before.member_id);
    EXPECT_EQ(next.model().phone, before.phone);
    EXPECT_EQ(next.userModel().user_id, "10001");
    EXPECT_EQ(next.userModel().vipRemainingText(), "1小时0分");

    // The restored session is the one the service knows.
    LoginManager::setShared(&next);
    bool ok = false, done = false;
    next.fetchServerTime([&] { ok = done = true; }, [&](const QString &) { done = true; });
    ASSERT_TRUE(testenv::waitUntil([&] { return done; }, 20000));
    EXPECT_TRUE(ok);
    // next is about to go out of scope, so the shared pointer has to return to the manager of the
    // fixture before that.
    LoginManager::setShared(manager.get());
}

// At start the keyring is asked for the stored session on another thread
// while the main thread goes on; the session made afterwards takes that
// answer (signed in or not) without asking the keyring again.
TEST_F(LoginManagerTest, TheStoredSessionReadAheadOnAnotherThreadIsTheOneTheNextStartShows)
{
    // Plays one start: read ahead on a side thread, then make the session on this one. The answer
    // passes from one to the other through nextStore, so both have to be given the same store.
    const auto nextStartAfterReadAhead = [&](bool signedIn) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        auto nextStore = openStore(storePath);
        // Empties the list of keyring calls, so that the next look shows only what the reading
        // ahead did.
        keychain->takeCalls();
        std::unique_ptr<QThread> side(QThread::create([&] { LoginManager::readStoredSessionAhead(*nextStore); }));
        side->start();
        // The thread has to be finished before the session is made and before its object is
        // deleted at the end of the scope; it also uses nextStore by reference.
        ASSERT_TRUE(side->wait(20000));
        // Exactly one read, of the session record under its hashed key.
        EXPECT_EQ(keychain->takeCalls(), QStringList{QStringLiteral("read ") + CryptStore::md5Hex(QStringLiteral("LoginModel"))});
        LoginManager next(*nextStore);
        EXPECT_EQ(next.isSignedIn(), signedIn);
        EXPECT_EQ(next.sessionToken().isEmpty(), !signedIn);
        EXPECT_EQ(keychain->takeCalls(), QStringList()) << "the session did not ask the keyring again";
    };
    // Being signed out is an answer too, and must not lead to a second question to the keyring. It
    // is tried both before the first sign-in and after a sign-out.
    nextStartAfterReadAhead(false);
    signIn();
    nextStartAfterReadAhead(true);
    manager->logout();
    nextStartAfterReadAhead(false);
}

TEST_F(LoginManagerTest, SignOutEmptiesTheStoredRecordsStopsTheSystemTunnelAndIsKeptAcrossStarts)
{
    signIn();
    manager->logout();
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(counts->logout, 1);
    EXPECT_EQ(vpnStops, 1);
    EXPECT_TRUE(manager->sessionToken().isEmpty());

    auto nextStore = openStore(storePath);
    // Signing out leaves records with empty values, in which the ids are "0", and the next start
    // reads them as signed out.
    EXPECT_EQ(nextStore->object<LoginModel>(QStringLiteral("LoginModel"))->member_id, "0");
    EXPECT_EQ(nextStore->object<UserInfoModel>(QStringLiteral("userKey"))->user_id, "0");
    LoginManager next(*nextStore);
    EXPECT_FALSE(next.isSignedIn());

    // Signed out, calls carry no token.
    fetch();
    EXPECT_FALSE(lastParams("mac/member/getServerTime").contains("token"));
}

TEST_F(LoginManagerTest, UnreadableStoredRecordsGiveTheEmptySession)
{
    // Two kinds of damage: JSON that breaks off in the middle, and valid JSON that is a list where
    // an object belongs. Both have to end in the empty values.
    store->setString(QStringLiteral("{\"member_id\": \"5\", \"token\": "), QStringLiteral("LoginModel"));
    store->setString(QStringLiteral("[1, 2]"), QStringLiteral("userKey"));
    LoginManager restored(*store);
    EXPECT_FALSE(restored.isSignedIn());
    EXPECT_EQ(restored.model().member_id, "0");
    EXPECT_EQ(restored.userModel().user_id, "0");

    store->setString(QStringLiteral("{\"token\": \"abc\"}"), QStringLiteral("LoginModel"));
    LoginManager partial(*store);
    EXPECT_EQ(partial.sessionToken(), "abc");
    EXPECT_EQ(partial.model().member_id, "0") << "missing keys keep the empty values";
}

TEST_F(LoginManagerTest, ATokenInvalidCodeFromAnyCallSignsOutBeforeTheCallersCompletion)
{
    for (const qint64 code : {100102, 100104, 100107, 100139, 100140, 100141}) {
        SCOPED_TRACE(code);
        // Each round has to sign in anew, since the code of the round before ended the session.
        signIn();
        // The counters run on through all the rounds, so each round checks its own difference.
        const int logoutsBefore = counts->logout;
        const int stopsBefore = vpnStops;
        // The path has nothing to do with accounts: the sign-out hangs on the code in the reply,
        // not on the operation that asked.
        service->route("mac/server/GetLines", FakeService::Reply::error(code, "登录已过期"));
        bool done = false;
        // Begins as true, so that only a callback that finds the session already gone can turn it
        // to false.
        bool signedInAtCompletion = true;
        VQNetWork::shared().sendRequest<LoginModel>(
            AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/server/GetLines"),
            VQNetWork::Method::Post, {}, [&](const NetworkResult<LoginModel> &r) {
                EXPECT_TRUE(r.isFailure());
                signedInAtCompletion = manager->isSignedIn();
                done = true;
            });
        ASSERT_TRUE(testenv::waitUntil([&] { return done; }, 20000));
        EXPECT_FALSE(signedInAtCompletion);
        EXPECT_FALSE(manager->isSignedIn());
        EXPECT_EQ(counts->logout - logoutsBefore, 2) << "the immediate sign-out and the full one";
        EXPECT_EQ(vpnStops - stopsBefore, 1);
        // Read through a fresh store, to show that the empty token was written and not just set in
        // memory.
        EXPECT_EQ(openStore(storePath)->object<LoginModel>(QStringLiteral("LoginModel"))->token, "");
    }
}

TEST_F(LoginManagerTest, AnExpiredSessionEndsAtTheNextRequestAndAgainOnlyQuietly)
{
    signIn();
    // Ends the sessions on the side of the service only. The manager learns of it from the reply
    // to its next request.
    demo->expireSessions();
    const Outcome first = fetch();
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.message, "登录已失效，请重新登录");
    EXPECT_FALSE(manager->isSignedIn());
    // One for the immediate sign-out and one for the full one.
    EXPECT_EQ(counts->logout, 2);

    // A late reply for the ended session signs out once more, with one notice.
    manager->handleTokenInvalid(QString());
    // With the session already gone only one more is counted, from 2 to 3, not another two.
    EXPECT_EQ(counts->logout, 3);
    EXPECT_FALSE(manager->isSignedIn());
}

TEST_F(LoginManagerTest, UserInformationOfAnEndedSessionIsDropped)
{
    signIn();
    ASSERT_EQ(manager->userModel().user_id, "10001");
    const int infoBefore = counts->userInfo;
    // The reply waits until the session has ended.
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied, which the handler needs if it is to be stored like the other
    // callables; a plain future can only be moved.
    std::shared_future<void> released = release->get_future().share();
    service->route("mac/member/getServerTime", [released](const FakeService::Request &) {
        // Holds back the thread that answers. The test goes on meanwhile, so the service must not
        // answer on the thread of the test.
        released.wait();
        return FakeService::Reply::ok({{"user_id", "10001"}, {"vip_lefttime_stamp", "999"}});
    });
    int outcomes = 0;
    int ends = 0;
    manager->fetchServerTime([&] { ++outcomes; }, [&](const QString &) { ++outcomes; }, [&] { ++ends; });
    // The first of the two requests was made by the sign-in. The second has to have reached the
    // service before the sign-out, or the test would not cover a reply that is under way.
    ASSERT_TRUE(testenv::waitUntil([&] { return service->requests("mac/member/getServerTime").size() == 2; }, 20000));
    manager->logout();
    // Released only after the sign-out, so the information surely arrives for a session that has
    // ended.
    release->set_value();
    // Only the request's end is told.
    ASSERT_TRUE(testenv::waitUntil([&] { return ends == 1; }, 20000));
    ASSERT_TRUE(testenv::waitUntil([] { return VQNetWork::shared().callsInFlight() == 0; }, 20000));
    EXPECT_EQ(outcomes, 0);
    EXPECT_EQ(counts->userInfo, infoBefore);
    // The reply named user 10001; had it been taken over, this would no longer be "0".
    EXPECT_EQ(manager->userModel().user_id, "0");
}

TEST_F(LoginManagerTest, PasswordResetLeavesTheSessionAlone)
{
    signIn();
    const QString token = manager->sessionToken();
    // The reset needs a code that was sent to the same number, just as a sign-in by code does.
    ASSERT_TRUE(sendCode(QStringLiteral("13800138000"), QStringLiteral("86")).ok);
    const Outcome reset = run([&](auto s, auto f) {
        manager->resetPassword(QStringLiteral("13800138000"), QStringLiteral("fresh-pass"), QStringLiteral("123456"), s, f);
    });
    EXPECT_TRUE(reset.ok) << reset.message.toStdString();
    // The token stays the same, so the reset neither signs out nor starts a new session.
    EXPECT_EQ(manager->sessionToken(), token);
    manager->logout();
    // The old password has to fail as well; the new one working would not show that the old one
    // was replaced.
    EXPECT_EQ(login(QStringLiteral("13800138000"), QStringLiteral("velto123")).message, "账号或密码错误");
    EXPECT_TRUE(login(QStringLiteral("13800138000"), QStringLiteral("fresh-pass")).ok);
}

TEST(SystemVPNTest, StopIsANoOpUntilConnectionControlRegistersOne)
{
    // The handler belongs to the whole program and not to an object, so the test first removes one
    // that other tests may have left.
    SystemVPN::setStopTunnelHandler({});
    SystemVPN::stopTunnel(); // nothing registered: nothing happens
    int stops = 0;
    SystemVPN::setStopTunnelHandler([&] { ++stops; });
    SystemVPN::stopTunnel();
    EXPECT_EQ(stops, 1);
    // The handler refers to the local stops, so it has to be taken out before the test returns.
    SystemVPN::setStopTunnelHandler({});
    SystemVPN::stopTunnel();
    EXPECT_EQ(stops, 1);
}

} // namespace
