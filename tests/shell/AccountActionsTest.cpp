// The main page's account action, which no control sends: the account page
// when signed in, the password sign-in page otherwise; and the main page's
// account tab, kept and never shown.

#include "ShellFixture.h"

#include "LoginVC.h"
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
