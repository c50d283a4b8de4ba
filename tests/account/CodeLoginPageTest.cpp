/*
 * Drives the code sign-in page through its own widgets against the development service. The usual
 * path is an account typed in, a click that sends mac/member/send_code, the notice that it was
 * sent, the code typed in and a click that sends mac/member/login, after which the session is in
 * manager. The tests check the parameters that reached the service, the place where a notice shows
 * and the state of the page and the session. A code has to be requested before a sign-in can
 * succeed, and the countdown runs on the clock of the test, not in real time.
 */
#include "PageHelpers.h"

#include "AreaCell.h"
#include "AreaCodeVC.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "CodeLoginVC.h"
#include "CountDownButton.h"
#include "FlatButton.h"
#include "LoginVC.h"
#include "MySearchField.h"

namespace {

// Gives each test a freshly presented page, so no account, area code or countdown is carried over
// from another one.
class CodeLoginGui : public AccountGuiFixture
{
protected:
    void SetUp() override
    {
        AccountGuiFixture::SetUp();
        page = present<CodeLoginVC>();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use page
        // without checking it first.
        ASSERT_TRUE(page && page->isPresented());
    }

    // Asks for a code for account and waits for the notice.
    void requestCode(const QString &account)
    {
        type(page->accountNumTF(), account);
        click(page->codeButton());
        ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));
        // Removes the notice, so that a later look at the notices finds only what the next step
        // brought up.
        clearHuds();
    }

    // Turns null by itself when the page is deleted. After a closing step the tests therefore ask
    // "page && page->isPresented()", which accepts a deleted page as well as a hidden one.
    QPointer<CodeLoginVC> page;
};

TEST_F(CodeLoginGui, OpensInPhoneModeWithTheChinaCode)
{
    EXPECT_EQ(page->view()->size(), QSize(375, 360));
    EXPECT_TRUE(page->isPhone());
    EXPECT_TRUE(page->areaCodeButton()->isVisible());
    EXPECT_EQ(page->areaCodeButton()->text(), "86");
    EXPECT_EQ(page->accountNumTF()->placeholderText(), "请输入您的手机号");
    EXPECT_EQ(page->codeButton()->text(), "获取验证码");
    // The field exists but stays hidden here; a sign-in from this page sends the fixed password
    // "1".
    EXPECT_FALSE(page->pswTF()->isVisible());
}

TEST_F(CodeLoginGui, ACodeRequestStartsTheCountdownAndTheButtonComesBackAfterIt)
{
    type(page->accountNumTF(), QStringLiteral("13800138000"));
    click(page->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));
    const auto sent = lastParams("mac/member/send_code");
    EXPECT_EQ(sent.value("objects").toString(), "13800138000");
    // With codes, type 11 stands for a phone number and 12 for an e-mail address; only the phone
    // request carries areacode.
    EXPECT_EQ(sent.value("type").toString(), "11");
    EXPECT_EQ(sent.value("areacode").toString(), "86");

    CountDownButton *button = page->codeButton();
    EXPECT_TRUE(button->isCounting());
    EXPECT_FALSE(button->isEnabled());
    click(button); // disabled: nothing is sent
    // Lets anything the click may have queued run first; otherwise the count could still be 1 just
    // because a second request had not left yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(service->requests("mac/member/send_code").size(), 1u);

    // Checks both sides of the limit: after 59 seconds the button is still disabled, and the
    // sixtieth enables it.
    time->advance(59'000);
    EXPECT_FALSE(button->isEnabled());
    time->advance(1'000);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->isCounting());
    EXPECT_EQ(button->text(), "请重试");
}

TEST_F(CodeLoginGui, AFailedCodeRequestShowsTheMessageOverThePageAndStartsNoCountdown)
{
    // The phone field drops letters, so the account asked for is "12", which is too short for a
    // number.
    type(page->accountNumTF(), QStringLiteral("12ab"));
    click(page->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("手机号格式不正确"), page->view()));
    EXPECT_EQ(hudText(), "") << "failures show over the page, not the main window";
    EXPECT_TRUE(page->codeButton()->isEnabled());
    EXPECT_FALSE(page->codeButton()->isCounting());
    EXPECT_TRUE(page->isPresented());
}

TEST_F(CodeLoginGui, EmptyFieldsAreAnsweredWithoutARequest)
{
    struct Case
    {
        const char *account;
        const char *code;
        bool viaCodeButton;
        const char *notice;
    };
    const Case cases[] = {
        {"", "", true, "请输入账号"},
        {"", "123456", false, "请输入账号"},
        {"13800138000", "", false, "请输入验证码"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.account) + "/" + c.code);
        // setText replaces what the row before left behind, also with an empty text, which typing
        // alone could not do.
        page->accountNumTF()->setText(QString::fromUtf8(c.account));
        page->codeTF()->setText(QString::fromUtf8(c.code));
        // The two buttons have different types, so one is cast to the common base to give the
        // conditional a single type.
        click(c.viaCodeButton ? static_cast<QAbstractButton *>(page->codeButton()) : page->loginButton());
        EXPECT_EQ(hudText(), QString::fromUtf8(c.notice));
        clearHuds();
    }
    QCoreApplication::processEvents();
    // The requests are not cleared between the rows, so this one check covers all three.
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(CodeLoginGui, SignInByCodeResumesThePendingActionOnceShowsSuccessAndCloses)
{
    // The first value is 273930 seconds: 3 days, 4 hours, 5 minutes and 30 seconds. The text
    // expected below drops the seconds.
    demo->setDemoTime(3 * 86400 + 4 * 3600 + 5 * 60 + 30, 10 * 86400 + 30);
    int resumed = 0;
    // Has to be set before the sign-in, which runs it and then forgets it.
    manager->setMyAction([&] { ++resumed; });

    requestCode(QStringLiteral("13800138000"));
    type(page->codeTF(), QStringLiteral("123456"));
    click(page->loginButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("登录成功")));
    EXPECT_FALSE(page && page->isPresented());
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(manager->model().phone, "13800138000");
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(counts->login, 1);

    const auto sent = lastParams("mac/member/login");
    EXPECT_EQ(sent.value("code").toString(), "123456");
    EXPECT_EQ(sent.value("password").toString(), "1");
    EXPECT_EQ(sent.value("type").toString(), "11");
    EXPECT_FALSE(sent.contains("areacode"));

    // The user information comes with a request of its own after the sign-in, so the remaining
    // times can be read only once it has arrived.
    ASSERT_TRUE(testenv::waitUntil([&] { return counts->userInfo == 1; }, 20000));
    EXPECT_EQ(manager->userModel().vipRemainingText(), "3天4小时5分");
    EXPECT_EQ(manager->userModel().remainingText(), "10天0分");

    // The next sign-in finds no pending action.
    manager->logout();
    clearHuds();
    auto again = present<CodeLoginVC>();
    // The same number asks for a code again right away; with the usual gap between two codes the
    // service would refuse it as too frequent.
    demo->setResendGapSeconds(0);
    type(again->accountNumTF(), QStringLiteral("13800138000"));
    click(again->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));
    type(again->codeTF(), QStringLiteral("123456"));
    click(again->loginButton());
    ASSERT_TRUE(testenv::waitUntil([&] { return manager->isSignedIn(); }, 20000));
    EXPECT_EQ(resumed, 1);
}

TEST_F(CodeLoginGui, AWrongCodeIsShownOverThePageWhichStaysOpen)
{
    requestCode(QStringLiteral("13800138000"));
    type(page->codeTF(), QStringLiteral("000000"));
    click(page->loginButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("验证码错误"), page->view()));
    EXPECT_TRUE(page->isPresented());
    EXPECT_FALSE(manager->isSignedIn());
    // The failed attempt empties neither field, so the user can correct the code without typing
    // the account again.
    EXPECT_EQ(page->codeTF()->text(), "000000");
    EXPECT_EQ(page->accountNumTF()->text(), "13800138000");
}

TEST_F(CodeLoginGui, TheCodeIsSentAsTypedWithItsLeadingZeros)
{
    requestCode(QStringLiteral("13800138000"));
    type(page->codeTF(), QStringLiteral("01a2 345"));
    EXPECT_EQ(page->codeTF()->text(), "012345") << "only digits can be typed";
    click(page->loginButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("验证码错误"), page->view()));
    // The code travels as text. Turned into a number, "012345" would arrive as "12345". The
    // service refuses it either way here, but the request shows what was sent.
    EXPECT_EQ(lastParams("mac/member/login").value("code").toString(), "012345");
}

TEST_F(CodeLoginGui, SwitchingModesEmptiesTheAccountAndTogglesTheAreaCode)
{
    // A value other than the default 86, so that keeping it can be told from resetting it.
    page->areaCodeButton()->setText(QStringLiteral("852"));
    type(page->accountNumTF(), QStringLiteral("13800138000"));
    const QRect phoneFrame = page->accountNumTF()->geometry();

    click(page->mailTab());
    EXPECT_FALSE(page->isPhone());
    EXPECT_TRUE(page->accountNumTF()->text().isEmpty());
    EXPECT_FALSE(page->areaCodeButton()->isVisible());
    EXPECT_EQ(page->accountNumTF()->placeholderText(), "请输入您的邮箱");
    // Without the area code button the field begins 36 further left; switching back has to restore
    // the saved frame exactly.
    EXPECT_EQ(page->accountNumTF()->geometry().left(), phoneFrame.left() - 36);

    type(page->accountNumTF(), QStringLiteral("user@velto.dev"));
    click(page->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));
    const auto sent = lastParams("mac/member/send_code");
    EXPECT_EQ(sent.value("type").toString(), "12");
    EXPECT_FALSE(sent.contains("areacode"));

    click(page->phoneTab());
    EXPECT_TRUE(page->isPhone());
    EXPECT_TRUE(page->accountNumTF()->text().isEmpty());
    EXPECT_TRUE(page->areaCodeButton()->isVisible());
    EXPECT_EQ(page->areaCodeButton()->text(), "852") << "the chosen area code survives";
    EXPECT_EQ(page->accountNumTF()->geometry(), phoneFrame);
}

TEST_F(CodeLoginGui, ThePickedAreaCodeGoesWithTheCodeRequest)
{
    click(page->areaCodeButton());
    QPointer<AreaCodeVC> picker = topPage<AreaCodeVC>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->view()->size(), QSize(465, 335));
    EXPECT_TRUE(page->isPresented()) << "the sign-in page stays beneath";

    type(picker->titleLabel(), QStringLiteral("wuzibieke"));
    // The pinyin narrows the list to one row, so the click on the front cell below can pick no
    // other country.
    ASSERT_EQ(picker->dataList().size(), 1u);
    EXPECT_EQ(picker->dataList().front().cnName, "乌兹别克斯坦");
    click(picker->visibleCells().front()->actionButton());
    time->advance(300);
    EXPECT_FALSE(picker && picker->isPresented());
    EXPECT_EQ(page->areaCodeButton()->text(), "998");

    requestCode(QStringLiteral("901234567"));
    EXPECT_EQ(lastParams("mac/member/send_code").value("areacode").toString(), "998");
}

TEST_F(CodeLoginGui, ClosingThePickerKeepsTheAreaCode)
{
    click(page->areaCodeButton());
    QPointer<AreaCodeVC> picker = topPage<AreaCodeVC>();
    ASSERT_TRUE(picker);
    click(picker->closeButton());
    EXPECT_FALSE(picker && picker->isPresented());
    EXPECT_EQ(page->areaCodeButton()->text(), "86");
}

TEST_F(CodeLoginGui, ClosingLeavesThePendingActionAndBackLoginOpensThePasswordPage)
{
    // An action that does nothing still counts as pending. Closing the page must not drop it,
    // since a later sign-in may still resume it.
    manager->setMyAction([] {});
    click(page->closeButton());
    EXPECT_FALSE(page && page->isPresented());
    EXPECT_TRUE(manager->hasPendingAction());

    auto other = present<CodeLoginVC>();
    other->onClickBackLogin();
    EXPECT_FALSE(other && other->isPresented());
    EXPECT_TRUE(topPage<LoginVC>());
}

} // namespace

TEST_F(CodeLoginGui, AClickIntoTheCodeFieldReachesItWhileTheSentNoticeShows)
{
    type(page->accountNumTF(), QString::fromLatin1(DemoAccount::kDemoPhone));
    click(page->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));

    // What a click at the middle of the code field lands on, with the notice up.
    ChangeTextField *code = page->codeTF();
    // childAt gives the topmost widget at that point, so a notice that took the mouse would be
    // found here instead of the field. A child inside the field is accepted too.
    QWidget *hit = host->childAt(code->mapTo(host, code->rect().center()));
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == code || code->isAncestorOf(hit)) << hit->metaObject()->className() << " "
                                                        << hit->objectName().toStdString();
    // The code field takes the keys that follow.
    ASSERT_EQ(host->focusWidget(), code);
    // The test never clicks the field: the focus is already there after the code was sent. The
    // keys go to whatever has the focus, as a user's would.
    QTest::keyClicks(host->focusWidget(), QStringLiteral("123456"));
    EXPECT_EQ(code->text(), "123456");
    EXPECT_EQ(page->accountNumTF()->text(), QString::fromLatin1(DemoAccount::kDemoPhone));
}

TEST_F(CodeLoginGui, TheAccountFieldTakesAPhoneNumberOfItsPlanOrAnEmailAddress)
{
    struct Row
    {
        const char *what;
        bool phone;
        const char *typed;
        const char *kept;
    };
    // 250 letters and the 5 characters of "@b.cn" make 255, one more than the field keeps. The
    // string has to outlive rows, which holds only a pointer to its characters.
    const std::string longMail = std::string(250, 'a') + "@b.cn"; // 255 characters
    const Row rows[] = {
        {"mainland number, typed on", true, "13800138000123", "13800138000"},
        {"letters in a phone number", true, "138ab00", "13800"},
        {"an e-mail address", false, "someone@example.com", "someone@example.com"},
        {"digits in e-mail mode", false, "123456789012345678", "123456789012345678"},
        {"an address too long for mail", false, longMail.c_str(), nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        click(row.phone ? page->phoneTab() : page->mailTab());
        type(page->accountNumTF(), QString::fromLatin1(row.typed));
        // A row without a kept text expects the long address cut to its first 254 characters.
        const QString kept = row.kept ? QString::fromLatin1(row.kept) : QString::fromStdString(longMail).left(254);
        EXPECT_EQ(page->accountNumTF()->text(), kept);
    }
}
