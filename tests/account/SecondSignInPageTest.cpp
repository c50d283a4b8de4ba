// The second set's sign-in page, its verification page and its code page,
// against the development service's routes over real sockets.

#include "SecondSetFixture.h"

#include "AccountVerifyVC.h"
#include "CaptchaVC.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "FlatButton.h"
#include "KeyEquivalentView.h"
#include "LoginController.h"
#include "Localized.h"

namespace {

using Reply = FakeService::Reply;

// keyClick delivers the press and the release before it returns, so whatever a page does directly
// in its Return handler can be checked on the next line. Work that waits for the service still
// needs testenv::waitUntil.
void pressReturn(QWidget *view)
{
    QTest::keyClick(view, Qt::Key_Return);
}

// Opens the sign-in page with a completion that records its calls, so tests can tell "closed
// without a result" (one call, empty lastResult) from "signed in" (one call, a dictionary) and
// from "still open" (no call).
class LoginControllerGui : public SecondSetGui
{
protected:
    void open()
    {
        page = new LoginController;
        page->show(false, true, std::nullopt, [this](const std::optional<VCCompleteDictionary> &result) {
            ++completions;
            lastResult = result;
        });
        // A failed ASSERT here leaves open() but not the calling test, which then goes on with a
        // page that is not presented.
        ASSERT_TRUE(page->isPresented());
    }

    // A QPointer turns null when its object is deleted. Tests therefore write "page &&
    // page->isPresented()" once a page may have closed, which holds whether it was deleted or
    // merely hidden.
    QPointer<LoginController> page;
    int completions = 0;
    std::optional<VCCompleteDictionary> lastResult;
};

} // namespace

// Follows one successful sign-in from the typed fields to every place the result lands: the login
// notice, the request, the user manager, the opener's dictionary, the request header and the
// store.
TEST_F(LoginControllerGui, SigningInMakesTheRecordTheUserHandsItToTheOpenerAndPostsLogin)
{
    open();
    EXPECT_EQ(page->view()->size(), QSize(375, 360));
    EXPECT_FALSE(page->loginBtn()->isEnabled());
    type(page->accountNumTF(), QStringLiteral("13800138000"));
    EXPECT_EQ(page->accountNumTF()->text(), "138 0013 8000");
    EXPECT_FALSE(page->loginBtn()->isEnabled()) << "no password yet";
    type(page->pswTF(), QString::fromLatin1(DemoAccount::kDemoPassword));
    EXPECT_TRUE(page->loginBtn()->isEnabled());

    // Three outcomes stay distinct: no value if the notice never came, an empty string if it came
    // before the user was set, and the token if the user was already in place.
    std::optional<QString> userAtNotice;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(NotificationName::login(), &context, [&](const Notification &) {
        userAtNotice = users->userInfo() ? users->userInfo()->token : QString();
    });
    click(page->loginBtn());
    // The completion is the signal to wait for. The login count is read right after it without a
    // further wait, so the notice must have been posted by then.
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }, 20000));
    EXPECT_EQ(loginPosts, 1);
    EXPECT_FALSE(page && page->isPresented());

    // The field shows "138 0013 8000", but the blanks are for display and the request must carry
    // the bare eleven digits.
    const auto sent = lastParams("mac/Index/Index");
    EXPECT_EQ(sent.value("phone").toString(), "13800138000");
    EXPECT_EQ(sent.value("username").toString(), "");
    ASSERT_TRUE(users->userInfo());
    const UserInfo user = *users->userInfo();
    EXPECT_FALSE(user.token.isEmpty());
    EXPECT_EQ(userAtNotice, user.token) << "observers of login find the user in place";
    ASSERT_TRUE(lastResult);
    EXPECT_EQ(lastResult->value(VCCompleteKey()).value<UserInfo>(), user);
    EXPECT_EQ(authorization(), user.token);
    EXPECT_EQ(store->string(QStringLiteral("inputAccount")), "13800138000") << "the record's phone, not the typed text";
    // The raw bytes are searched, so a token or password written in plain text under any key would
    // fail the test.
    const QByteArray file = suiteFileBytes();
    EXPECT_FALSE(file.contains(user.token.toUtf8()));
    EXPECT_FALSE(file.contains(DemoAccount::kDemoPassword));
}

// Runs three kinds of failure through the same steps. A refusal that has a message shows it, while
// an empty message and a dropped connection both fall back to the general text.
TEST_F(LoginControllerGui, RefusalsAndTransportFailuresShowTheirTextAndKeepTheUser)
{
    struct Case
    {
        const char *name;
        std::optional<Reply> reply; // none: the development service's own answer
        QString text;
    };
    // The case without a reply has to stay first: service->route replaces the answer of the shared
    // path and nothing in the loop puts the development service's own answer back.
    const Case cases[] = {
        {"wrong password", std::nullopt, QStringLiteral("账号或密码错误")},
        {"refusal without message", Reply::error(100103, ""), QStringLiteral("登录失败")},
        {"dropped connection", Reply::of(FakeService::Mode::Drop), QStringLiteral("登录失败")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            service->route("mac/Index/Index", *c.reply);
        open();
        type(page->accountNumTF(), QStringLiteral("13800138000"));
        type(page->pswTF(), QStringLiteral("wrong-one"));
        click(page->loginBtn());
        ASSERT_TRUE(testenv::waitUntil([&] { return !page->tipsLab()->text().isEmpty(); }, 20000));
        EXPECT_EQ(page->tipsLab()->text(), c.text);
        EXPECT_TRUE(page->isPresented());
        EXPECT_TRUE(page->loginBtn()->isEnabled()) << "the user may try again";
        EXPECT_EQ(page->accountNumTF()->text(), "138 0013 8000");
        EXPECT_FALSE(users->userInfo());
        EXPECT_EQ(loginPosts, 0);
        // The counter is not reset between cases, so from the second case on this also shows that
        // dismissing the previous page did not run its completion.
        EXPECT_EQ(completions, 0);
        page->dismiss(false);
    }
}

// Separates the two ways to send: the button needs a password as well, while Return checks only
// the number. Both share the rule that a request under way blocks another one.
TEST_F(LoginControllerGui, ReturnSendsOnceTheNumberIsRightAndOneRequestGoesAtATime)
{
    open();
    // Ten digits: Return explains and sends nothing.
    type(page->accountNumTF(), QStringLiteral("1380013800"));
    type(page->pswTF(), QStringLiteral("velto123"));
    pressReturn(page->pswTF());
    EXPECT_EQ(page->tipsLab()->text(), "请输入11位手机号");
    // Lets queued events run first, so a request that was merely posted for later would have a
    // chance to show up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(indexRequests(), 0u);

    // Eleven digits (the twelfth cut off) and no password: the button waits
    // for a password, but Return sends the empty one and the service answers.
    type(page->accountNumTF(), QStringLiteral("01"));
    // Ten digits were there already: "0" completes 13800138000 and the "1" after it is dropped.
    EXPECT_EQ(page->accountNumTF()->text(), "138 0013 8000");
    erase(page->pswTF());
    EXPECT_FALSE(page->loginBtn()->isEnabled());
    pressReturn(page->accountNumTF());
    // Waits for the exact text because the earlier hint about the number may still be on the
    // label, and a mere "not empty" would then end the wait at once.
    ASSERT_TRUE(testenv::waitUntil([&] { return page->tipsLab()->text() == "请输入密码"; }, 20000));
    ASSERT_EQ(indexRequests(), 1u);
    EXPECT_EQ(lastParams("mac/Index/Index").value("phone").toString(), "13800138000");
    // Checked apart from the value, since reading a missing key would also give an empty string.
    EXPECT_TRUE(lastParams("mac/Index/Index").contains("password"));
    EXPECT_EQ(lastParams("mac/Index/Index").value("password").toString(), "");
    EXPECT_TRUE(page->isPresented());
    EXPECT_FALSE(users->userInfo());

    // The 600 ms delay keeps the request out long enough for the second click and the Return below
    // to arrive while it is still unanswered.
    service->route("mac/Index/Index", [](const FakeService::Request &) {
        Reply r = Reply::error(100103, "账号或密码错误");
        r.mode = FakeService::Mode::Delay;
        r.delayMs = 600;
        return r;
    });
    type(page->pswTF(), QStringLiteral("velto123"));
    click(page->loginBtn());
    EXPECT_FALSE(page->loginBtn()->isEnabled()) << "disabled while the request is out";
    click(page->loginBtn());
    pressReturn(page->pswTF());
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->isRequesting(); }, 20000));
    // One request came from the empty password above and one from the first click; the second
    // click and the Return added none.
    EXPECT_EQ(indexRequests(), 2u);
    EXPECT_TRUE(page->loginBtn()->isEnabled());
}

TEST_F(LoginControllerGui, DeletingAfterABlankTakesTheBlankAndTheLastAccountIsOffered)
{
    // setString takes the value first and the key second. The account has to be remembered before
    // open(), as the field is expected to be filled as soon as the page is up.
    store->setString(QStringLiteral("13800138000"), QStringLiteral("inputAccount"));
    users->setInputAccount(QStringLiteral("13800138000"));
    open();
    EXPECT_EQ(page->accountNumTF()->text(), "138 0013 8000");
    page->accountNumTF()->setFocus();
    // Moves the cursor to the end without selecting; with a selection, the first Backspace would
    // remove all of the selected text at once.
    page->accountNumTF()->end(false);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(page->accountNumTF(), Qt::Key_Backspace);
    // Four Backspaces take the digits 8000. Plain deletion would leave "138 0013 " with a trailing
    // blank, so the blank must go together with the digit behind it.
    EXPECT_EQ(page->accountNumTF()->text(), "138 0013");
}

TEST_F(LoginControllerGui, CloseAndTheTwoLinks)
{
    open();
    click(page->closeBtn());
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(lastResult);

    for (bool retrieve : {true, false}) {
        SCOPED_TRACE(retrieve ? "retrieve" : "register");
        open();
        // Closing the page above left the count at 1, so it starts again from zero before a link
        // is followed.
        completions = 0;
        click(retrieve ? page->forgetPswBtn() : page->registerBtn());
        auto *next = topPage<AccountVerifyVC>();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->sourceType,
                  retrieve ? AccountVerifySourceType::retrieve : AccountVerifySourceType::register_);
        EXPECT_EQ(next->titleLab()->text(), retrieve ? "找回密码" : "注册");
        // Following a link is not an end of the flow: the completion stays pending and runs when
        // the next page is closed.
        EXPECT_EQ(completions, 0);
        click(next->closeBtn());
        EXPECT_EQ(completions, 1) << "the opener's completion goes along";
    }
}

namespace {

class VerifyGui : public SecondSetGui
{
protected:
    // For registering, neither title nor source type is set, so those tests rely on the page's
    // defaults and check them too.
    void open(bool retrieve)
    {
        page = new AccountVerifyVC;
        if (retrieve) {
            page->pageTitle = Localized::string("retrieve");
            page->sourceType = AccountVerifySourceType::retrieve;
        }
        page->complete = [this](const std::optional<VCCompleteDictionary> &) { ++completions; };
        page->show(false, true);
    }
    void fill(const QString &phone, const QString &psw, const QString &again)
    {
        type(page->accountNumTF(), phone);
        type(page->pswTF(), psw);
        type(page->pswConfirmTF(), again);
    }

    QPointer<AccountVerifyVC> page;
    int completions = 0;
};

} // namespace

// The first input is wrong in two ways, a seven-digit number and differing passwords, so the text
// shown reveals which check runs first. Once the passwords agree, the same number gives the other
// text.
TEST_F(VerifyGui, MismatchedPasswordsAreReportedFirstThenTheNumber)
{
    open(false);
    fill(QStringLiteral("1380013"), QStringLiteral("abc123"), QStringLiteral("abc124"));
    EXPECT_TRUE(page->nextBtn()->isEnabled());
    click(page->nextBtn());
    EXPECT_EQ(page->tipsLab()->text(), "两次输入的密码不一致");
    erase(page->pswConfirmTF());
    type(page->pswConfirmTF(), QStringLiteral("abc123"));
    click(page->nextBtn());
    EXPECT_EQ(page->tipsLab()->text(), "请输入11位手机号");
    EXPECT_TRUE(page->isPresented());

    // Return runs the checks even while "next" is disabled: with every field
    // empty the two (empty) passwords agree, so the number is what is wrong.
    erase(page->accountNumTF());
    erase(page->pswTF());
    erase(page->pswConfirmTF());
    EXPECT_FALSE(page->nextBtn()->isEnabled());
    // The label may still hold this very text from the click above; without clearing it the next
    // check could pass even if Return did nothing.
    page->tipsLab()->setText(QString());
    pressReturn(page->pswTF());
    EXPECT_EQ(page->tipsLab()->text(), "请输入11位手机号");
    EXPECT_TRUE(page->isPresented());
    EXPECT_FALSE(topPage<CaptchaVC>());
}

// Checks what the verification page hands on: the number without its display blanks, the password,
// the source type that picks the titles, and the completion.
TEST_F(VerifyGui, ElevenCharactersGoOnToTheCodePageWithoutBlanks)
{
    for (bool retrieve : {false, true}) {
        SCOPED_TRACE(retrieve ? "retrieve" : "register");
        open(retrieve);
        EXPECT_EQ(page->titleLab()->text(), retrieve ? "找回密码" : "注册");
        fill(QStringLiteral("13900139000"), QStringLiteral("abc123"), QStringLiteral("abc123"));
        EXPECT_EQ(page->accountNumTF()->text(), "139 0013 9000");
        pressReturn(page->pswConfirmTF());
        auto *next = topPage<CaptchaVC>();
        ASSERT_TRUE(next);
        EXPECT_FALSE(page && page->isPresented());
        ASSERT_TRUE(next->registerInfo);
        EXPECT_EQ(next->registerInfo->accountStr, "13900139000");
        EXPECT_EQ(next->registerInfo->pswStr, "abc123");
        EXPECT_EQ(next->sourceType,
                  retrieve ? AccountVerifySourceType::retrieve : AccountVerifySourceType::register_);
        EXPECT_EQ(next->titleLab()->text(), retrieve ? "找回密码" : "注册");
        EXPECT_EQ(next->registerBtn()->text(), retrieve ? "找回密码" : "注册");
        // The count runs on through both rounds of the loop, so the close is measured against the
        // value just before it.
        const int before = completions;
        click(next->closeBtn());
        EXPECT_EQ(completions, before + 1);
    }
    // The check counts characters: eleven letters pass.
    open(false);
    fill(QStringLiteral("abcdefghijk"), QStringLiteral("x1"), QStringLiteral("x1"));
    click(page->nextBtn());
    EXPECT_TRUE(topPage<CaptchaVC>());
}

TEST_F(VerifyGui, SignInLeadsToTheSignInPageWithoutTheCompletion)
{
    open(false);
    click(page->loginBtn());
    EXPECT_TRUE(topPage<LoginController>());
    EXPECT_EQ(completions, 0);
}

namespace {

class CaptchaGui : public SecondSetGui
{
protected:
    void open(AccountVerifySourceType source, const QString &phone, const QString &password)
    {
        page = new CaptchaVC;
        page->registerInfo = RegisterInfo{phone, password};
        page->sourceType = source;
        // This page ends without handing over a result in these tests, whether it is closed or its
        // submission succeeds, so a value here is reported as a failure.
        page->complete = [this](const std::optional<VCCompleteDictionary> &r) {
            ++completions;
            EXPECT_FALSE(r);
        };
        page->show(false, true);
    }
    // Returns once the reply has shown on the page, as a model on success or a tip on failure.
    // Either one left over from an earlier request would end the last wait early, so clear both
    // before calling it again.
    void requestCode()
    {
        const size_t before = indexRequests();
        click(page->verifCodeBtn());
        ASSERT_TRUE(waitForIndexRequests(before + 1));
        ASSERT_TRUE(testenv::waitUntil([&] { return page->captchaModel || !page->tipsLab()->text().isEmpty(); }, 20000));
    }

    QPointer<CaptchaVC> page;
    int completions = 0;
};

} // namespace

TEST_F(CaptchaGui, RegisteringWithTheCodeCreatesTheAccount)
{
    open(AccountVerifySourceType::register_, QStringLiteral("13900139000"), QStringLiteral("newpass1"));
    requestCode();
    auto sent = service->requests("mac/Index/Index").back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.params.value("type").toString(), "0");
    ASSERT_TRUE(page->captchaModel);
    EXPECT_EQ(page->captchaModel->phone, "13900139000");
    EXPECT_FALSE(page->verifCodeBtn()->isEnabled());
    EXPECT_EQ(page->verifCodeBtn()->text(), "59s");

    // The fifth character is dropped and blanks are put between the four that remain. One
    // Backspace then leaves fewer than four, which disables the main button again.
    type(page->verifCodeTF(), QStringLiteral("12345"));
    EXPECT_EQ(page->verifCodeTF()->text(), "1 2 3 4");
    EXPECT_TRUE(page->registerBtn()->isEnabled());
    QTest::keyClick(page->verifCodeTF(), Qt::Key_Backspace);
    EXPECT_FALSE(page->registerBtn()->isEnabled());
    erase(page->verifCodeTF());
    // A wrong code must leave the page open and usable, so the right code can be entered on the
    // same page below.
    type(page->verifCodeTF(), QStringLiteral("9999"));
    click(page->registerBtn());
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->tipsLab()->text().isEmpty(); }, 20000));
    EXPECT_EQ(page->tipsLab()->text(), "验证码错误");
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(page->registerBtn()->isEnabled());

    erase(page->verifCodeTF());
    type(page->verifCodeTF(), QString::fromLatin1(kSecondSetCode));
    click(page->registerBtn());
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }, 20000));
    // sent is a copy of an earlier request and does not follow the log, so it has to be fetched
    // again. This must come before signInSecondSet, which adds a request of its own.
    sent = service->requests("mac/Index/Index").back();
    EXPECT_EQ(sent.params.value("captcha").toString(), "1234");
    EXPECT_FALSE(page && page->isPresented());
    // The new account signs in with its password.
    const UserInfo user = signInSecondSet(QStringLiteral("13900139000"), QStringLiteral("newpass1"));
    EXPECT_EQ(user.phone, "13900139000");
}

TEST_F(CaptchaGui, SubmissionsGoByPostToRegisterAndByPatchToRetrieve)
{
    // The service takes whatever the page sends as the code here.
    for (auto source : {AccountVerifySourceType::register_, AccountVerifySourceType::retrieve}) {
        const bool retrieve = source == AccountVerifySourceType::retrieve;
        SCOPED_TRACE(retrieve ? "retrieve" : "register");
        // A reply that carries the code: the page keeps the phone, never the code.
        service->route("mac/Index/Index", Reply::ok({{"phone", "13800138000"}, {"captcha", "5678"}}));
        open(source, QStringLiteral("13800138000"), QStringLiteral("newpass1"));
        requestCode();
        ASSERT_TRUE(page->captchaModel);
        EXPECT_EQ(page->captchaModel->phone, "13800138000");
        EXPECT_EQ(page->captchaModel->captcha, "") << "a code in the reply is not taken";
        EXPECT_EQ(service->requests("mac/Index/Index").back().params.value("type").toString(), retrieve ? "1" : "0");
        type(page->verifCodeTF(), QStringLiteral("1 2 3 4")); // a pasted code with its blanks
        const int before = completions;
        // Taken before Return, the count is also the zero-based index of the next request. In the
        // first round the code request makes it 1, and requests[1] is the submission.
        const size_t requests = indexRequests();
        pressReturn(page->verifCodeTF());
        ASSERT_TRUE(testenv::waitUntil([&] { return completions == before + 1; }, 20000));
        const auto sent = service->requests("mac/Index/Index")[requests];
        EXPECT_EQ(sent.method, retrieve ? "PATCH" : "POST");
        EXPECT_EQ(sent.params.value("captcha").toString(), "1234");
        EXPECT_EQ(sent.params.value("password").toString(), "newpass1");
        EXPECT_FALSE(page && page->isPresented());
    }
}

// The button shows "59s" at the start, so 58 seconds later it reads "1s" and one more second ends
// the countdown. The test moves the clock itself instead of waiting.
TEST_F(CaptchaGui, TheCountdownRunsOnTheClockAndAFailedRequestEndsIt)
{
    demo->setResendGapSeconds(0);
    open(AccountVerifySourceType::retrieve, QStringLiteral("13800138000"), QStringLiteral("newpass1"));
    requestCode();
    EXPECT_TRUE(page->isCounting());
    time->advance(58'000);
    EXPECT_EQ(page->verifCodeBtn()->text(), "1s");
    EXPECT_FALSE(page->verifCodeBtn()->isEnabled());
    time->advance(1'000);
    EXPECT_TRUE(page->verifCodeBtn()->isEnabled());
    EXPECT_EQ(page->verifCodeBtn()->text(), "重新发送");
    EXPECT_FALSE(page->isCounting());

    for (const Reply &reply : {Reply::error(100103, "账号不存在"), Reply::of(FakeService::Mode::Drop)}) {
        service->route("mac/Index/Index", reply);
        page->tipsLab()->setText(QString());
        // The model from the successful request and any old tip must be gone, or requestCode()
        // would return before the failure has reached the page.
        page->captchaModel.reset();
        requestCode();
        EXPECT_EQ(page->tipsLab()->text(), QString::fromUtf8(reply.mode == FakeService::Mode::Drop ? "网络错误,请重试" : "账号不存在"));
        EXPECT_TRUE(page->verifCodeBtn()->isEnabled());
        EXPECT_FALSE(page->isCounting());
    }
}

TEST_F(CaptchaGui, EmptyCodeIsNotSentAndTheSignInLinkOpensTheSignInPage)
{
    open(AccountVerifySourceType::register_, QStringLiteral("13900139000"), QStringLiteral("newpass1"));
    EXPECT_FALSE(page->registerBtn()->isEnabled());
    // The main button is disabled, yet Return still runs the page's check, which stops at the
    // empty code and leaves the request count at zero.
    pressReturn(page->verifCodeTF());
    EXPECT_EQ(page->tipsLab()->text(), "请输入验证码");
    EXPECT_EQ(indexRequests(), 0u);
    click(page->loginBtn());
    EXPECT_TRUE(topPage<LoginController>());
    EXPECT_EQ(completions, 0);
}

TEST_F(CaptchaGui, ReturnWithTwoCodeCharactersSubmitsThem)
{
    // The main button waits for four characters; Return does not.
    service->route("mac/Index/Index", Reply::ok({{"phone", "13800138000"}}));
    open(AccountVerifySourceType::retrieve, QStringLiteral("13800138000"), QStringLiteral("newpass1"));
    type(page->verifCodeTF(), QStringLiteral("42"));
    // A blank follows a character until the fourth, hence the one at the end here, while a full
    // code reads "1 2 3 4". The request carries "42" without blanks.
    EXPECT_EQ(page->verifCodeTF()->text(), "4 2 ");
    EXPECT_FALSE(page->registerBtn()->isEnabled());
    pressReturn(page->verifCodeTF());
    // No code was requested in this test, so the first request in the log is the submission
    // itself.
    ASSERT_TRUE(waitForIndexRequests(1));
    const auto sent = service->requests("mac/Index/Index").back();
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.params.value("captcha").toString(), "42");
    ASSERT_TRUE(testenv::waitUntil([&] { return completions == 1; }, 20000));
    EXPECT_FALSE(page && page->isPresented());
}
