#include "PageHelpers.h"

#include "AreaCodeVC.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "CodeLoginVC.h"
#include "CountDownButton.h"
#include "FlatButton.h"
#include "LoginVC.h"
#include "MySearchField.h"

#include <QDir>
#include <QImage>

namespace {

// Screens of the pages go here, to be looked at.
QString screenPath(const QString &name)
{
    const QString dir = QStringLiteral(VELTO_BINARY_DIR) + QStringLiteral("/account-screens");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Every visible control of the page lies inside it.
void expectInside(QWidget *pageView)
{
    const QRect bounds(QPoint(0, 0), pageView->size());
    for (QWidget *child : pageView->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) {
            EXPECT_TRUE(bounds.contains(child->geometry())) << child->metaObject()->className();
        }
    }
}

class PageLayoutGui : public AccountGuiFixture
{
};

TEST_F(PageLayoutGui, CodeSignInPage)
{
    auto page = present<CodeLoginVC>();
    type(page->accountNumTF(), QStringLiteral("13800138000"));
    QWidget *v = page->view();
    expectInside(v);
    // Controls side by side do not overlap.
    EXPECT_FALSE(page->areaCodeButton()->geometry().intersects(page->accountNumTF()->geometry()));
    EXPECT_FALSE(page->codeTF()->geometry().intersects(page->codeButton()->geometry()));
    EXPECT_FALSE(page->phoneTab()->geometry().intersects(page->mailTab()->geometry()));
    // Tabs above the account line, the sign-in button at the bottom (Qt's y grows downwards).
    EXPECT_LT(page->phoneTab()->geometry().bottom(), page->accountNumTF()->geometry().top());
    EXPECT_GT(page->loginButton()->geometry().top(), page->codeTF()->geometry().bottom());
    EXPECT_EQ(page->closeButton()->geometry(), QRect(9, 8, 22, 22));

    const QImage shot = host->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(screenPath(QStringLiteral("code-sign-in"))));
}

TEST_F(PageLayoutGui, PasswordSignInPage)
{
    auto page = present<LoginVC>();
    type(page->accountNumTF(), QStringLiteral("13800138000"));
    type(page->pswTF(), QStringLiteral("velto123"));
    QWidget *v = page->view();
    expectInside(v);
    EXPECT_LT(page->accountNumTF()->geometry().bottom(), page->pswTF()->geometry().top());
    EXPECT_LT(page->loginButton()->geometry().bottom(), page->codeLoginButton()->geometry().top());
    EXPECT_EQ(page->loginButton()->geometry(), QRect(28, 249, 321, 45));

    const QImage shot = host->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(screenPath(QStringLiteral("password-sign-in"))));
}

TEST_F(PageLayoutGui, CountryCodePicker)
{
    auto code = present<CodeLoginVC>();
    click(code->areaCodeButton());
    AreaCodeVC *picker = topPage<AreaCodeVC>();
    ASSERT_TRUE(picker);
    expectInside(picker->view());
    EXPECT_EQ(picker->titleLabel()->geometry(), QRect(50, 10, 365, 20));

    const QImage shot = host->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(screenPath(QStringLiteral("country-code-picker"))));
}

} // namespace
