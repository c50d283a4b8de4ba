#include "PageHelpers.h"

#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "CodeLoginVC.h"
#include "FlatButton.h"
#include "LoginVC.h"

namespace {

class LoginPageGui : public AccountGuiFixture
{
protected:
    void SetUp() override
    {
        AccountGuiFixture::SetUp();
        page = present<LoginVC>();
        ASSERT_TRUE(page && page->isPresented());
    }

    QPointer<LoginVC> page;
};

TEST_F(LoginPageGui, SignInByPasswordResumesThePendingActionShowsSuccessAndCloses)
{
    demo->setDemoTime(2 * 3600 + 30, 86400 + 60 + 30);
    int resumed = 0;
    manager->setMyAction([&] { ++resumed; });
    EXPECT_EQ(page->view()->size(), QSize(375, 360));
    EXPECT_EQ(page->pswTF()->echoMode(), QLineEdit::Password);

    type(page->accountNumTF(), QStringLiteral("13800138000"));
    type(page->pswTF(), QStringLiteral("velto123"));
    click(page->loginButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("登录成功")));
    EXPECT_FALSE(page && page->isPresented());
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(resumed, 1);
    EXPECT_FALSE(manager->hasPendingAction());

    const auto sent = lastParams("mac/member/login");
    EXPECT_EQ(sent.value("type").toString(), "2");
    EXPECT_EQ(sent.value("password").toString(), "velto123");

    ASSERT_TRUE(testenv::waitUntil([&] { return counts->userInfo == 1; }, 20000));
    EXPECT_EQ(manager->userModel().vipRemainingText(), "2小时0分");
    EXPECT_EQ(manager->userModel().remainingText(), "1天1分");
}

TEST_F(LoginPageGui, AWrongPasswordIsShownOverThePageWhichKeepsItsTexts)
{
    type(page->accountNumTF(), QStringLiteral("13800138000"));
    type(page->pswTF(), QStringLiteral("nope"));
    click(page->loginButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("账号或密码错误"), page->view()));
    EXPECT_EQ(hudText(), "");
    EXPECT_TRUE(page->isPresented());
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(page->accountNumTF()->text(), "13800138000");
    EXPECT_EQ(page->pswTF()->text(), "nope");
}

TEST_F(LoginPageGui, EmptyFieldsAreStillSentAndTheServiceAnswerShown)
{
    click(page->loginButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("请输入账号"), page->view()));
    ASSERT_EQ(service->requests("mac/member/login").size(), 1u);
    EXPECT_EQ(lastParams("mac/member/login").value("objects").toString(), "");
}

TEST_F(LoginPageGui, AnEmailAccountSignsInAsEmail)
{
    type(page->accountNumTF(), QStringLiteral("nobody@velto.dev"));
    type(page->pswTF(), QStringLiteral("x"));
    click(page->loginButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("账号或密码错误"), page->view()));
    EXPECT_EQ(lastParams("mac/member/login").value("type").toString(), "4");
}

TEST_F(LoginPageGui, TheCodeSignInButtonReplacesThePageAndTheCloseButtonCloses)
{
    type(page->accountNumTF(), QStringLiteral("13800138000"));
    click(page->codeLoginButton());
    EXPECT_FALSE(page && page->isPresented());
    CodeLoginVC *code = topPage<CodeLoginVC>();
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->accountNumTF()->text().isEmpty()) << "the typed account is not carried over";

    auto again = present<LoginVC>();
    click(again->closeButton());
    EXPECT_FALSE(again && again->isPresented());
}

} // namespace
