// The main page's account action, which no control sends: the account page
// when signed in, the password sign-in page otherwise; and the main page's
// account tab, kept and never shown.

#include "ShellFixture.h"

#include "LoginVC.h"
#include "MainContentParts.h"
#include "RemoteConfigManager.h"
#include "URLView.h"
#include "MyBackView.h"
#include "FlatButton.h"
#include "MyVC.h"
#include "RegVC.h"

namespace {

template <typename P>
P *topPage()
{
    const QList<BaseVC *> pages = BaseVC::presentedPages();
    return pages.isEmpty() ? nullptr : qobject_cast<P *>(pages.last());
}

using AccountActionsGui = ShellFixture;

} // namespace

TEST_F(AccountActionsGui, TheAccountActionOpensTheAccountPageOnlyForASignedInUser)
{
    page->onClickLogin();
    auto *signIn = topPage<LoginVC>();
    ASSERT_TRUE(signIn);
    // The password page's registration action (no control sends it) leads to registration.
    signIn->reg();
    EXPECT_TRUE(topPage<RegVC>());
    topPage<RegVC>()->dismiss(false);

    this->signIn();
    page->onClickLogin();
    auto *account = topPage<MyVC>();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->view()->size(), QSize(181, 257));
}

TEST_F(AccountActionsGui, TheAccountTabIsKeptButNeverShown)
{
    ASSERT_TRUE(page->myBackView());
    EXPECT_FALSE(page->myBackView()->isVisible());
    EXPECT_FALSE(page->myBackView()->parentWidget());
    this->signIn();
    EXPECT_EQ(page->myBackView()->switchButton()->text(), "退出") << "it follows the session all the same";
}

// Built after the fact, the account tab and the content parts show what
// happened before: the sign-in, the remote configuration. Until then the page
// writes the account tab's sign-in and sign-out lines.
TEST_F(AccountActionsGui, PartsBuiltLaterShowWhatHappenedBefore)
{
    const auto countLines = [](const QByteArray &out, const char *line) {
        return out.split('\n').count(QByteArray(line));
    };
    testenv::StdoutCapture signInOut;
    signIn();
    settle();
    bool configured = false;
    RemoteConfigManager::shared().getConfig([&] { configured = true; }, [](const QString &) {});
    ASSERT_TRUE(testenv::waitUntil([&] { return configured; }, 20000));
    settle();
    EXPECT_EQ(countLines(signInOut.finish(), "LoginSuccess"), 2) << "the page's line and the account tab's";

    MyBackView *tab = page->myBackView();
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->switchButton()->text(), QStringLiteral("退出"));
    EXPECT_TRUE(tab->accLabel()->text().endsWith(session->model().phone));
    ASSERT_GE(tab->dataList().size(), 2u);
    EXPECT_FALSE(tab->dataList()[1].content.isEmpty());
    EXPECT_EQ(tab->dataList()[1].content, RemoteConfigManager::shared().model().official_website);

    MainContentParts *parts = page->contentParts();
    ASSERT_TRUE(parts);
    EXPECT_TRUE(page->view()->isAncestorOf(parts->urlView()));
    EXPECT_EQ(parts->inviteImageShown(), !RemoteConfigManager::shared().model().ad_tip_btn_img.isEmpty());
    page->onClickURL();
    EXPECT_TRUE(parts->urlView()->isVisible());

    // Once built, the tab writes its own line: still two in all.
    testenv::StdoutCapture signOut;
    session->logout();
    settle();
    EXPECT_EQ(countLines(signOut.finish(), "LoginOutSuccess"), 2);
    EXPECT_EQ(tab->switchButton()->text(), QStringLiteral("登录"));
}
