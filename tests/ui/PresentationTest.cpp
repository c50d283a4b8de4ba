#include "GuiFixture.h"

#include "FlatButton.h"
#include "HUD.h"
#include "MessageBoxVC.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"

#include <QGraphicsOpacityEffect>

namespace {

class SizedPage : public BaseVC
{
public:
    using BaseVC::BaseVC;
    QSizeF preferredSize() const override { return QSizeF(280, 190); }
};

class HookPage : public BaseVC
{
public:
    using BaseVC::BaseVC;
    int logins = 0;
    int logouts = 0;
    void login() override { ++logins; }
    void logout() override { ++logouts; }
};

class PresentationGui : public GuiFixture
{
protected:
    // A button on the main page, to see whether clicks reach it.
    FlatButton *mainButton()
    {
        if (!m_mainButton) {
            m_mainButton = new FlatButton(QStringLiteral("main"), host);
            m_mainButton->setGeometry(0, 0, 60, 30);
            m_mainButton->show();
            QObject::connect(m_mainButton, &QPushButton::clicked, [this] { ++mainClicks; });
        }
        return m_mainButton;
    }
    int mainClicks = 0;

private:
    FlatButton *m_mainButton = nullptr;
};

qreal opacityOf(QWidget *w)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace

TEST_F(PresentationGui, PagesGetTheirSizeCentredOverTheMainPage)
{
    struct Case
    {
        BaseVC *page;
        std::optional<QSizeF> size;
        QSize expected;
    };
    BaseVC plain(host);
    SizedPage sized(host);
    MessageBoxVC box(host);
    BaseVC explicitSize(host);
    const Case cases[] = {
        {&plain, std::nullopt, QSize(375, 360)},
        {&sized, std::nullopt, QSize(280, 190)},
        {&box, std::nullopt, QSize(282, 194)}, // set during its view set-up
        {&explicitSize, QSizeF(200, 100), QSize(200, 100)},
    };
    for (const Case &c : cases) {
        c.page->show(false, true, c.size);
        const QRect frame = c.page->view()->geometry();
        EXPECT_EQ(frame.size(), c.expected);
        EXPECT_LE((QRectF(frame).center() - QPointF(270, 205)).manhattanLength(), 1.0);
        EXPECT_EQ(c.page->view()->parentWidget(), host.data());
        c.page->dismiss(false);
        EXPECT_EQ(c.page->view()->parentWidget(), nullptr);
    }
}

TEST_F(PresentationGui, TheMaskSwallowsClicksWhileAPageIsUp)
{
    mainButton();
    BaseVC page(host);
    page.show(false, true);
    EXPECT_TRUE(isPresentationMaskShown());
    EXPECT_EQ(hitAt(QPoint(10, 10)), presentationMaskView());
    clickAt(QPoint(10, 10));
    EXPECT_EQ(mainClicks, 0);

    page.dismiss(false);
    EXPECT_FALSE(isPresentationMaskShown());
    clickAt(QPoint(10, 10));
    EXPECT_EQ(mainClicks, 1);
}

TEST_F(PresentationGui, StackedPagesKeepTheMaskUnderTheTopmostMaskedPage)
{
    mainButton();
    BaseVC first(host);
    BaseVC second(host);
    first.show(false, true);
    second.show(false, true, QSizeF(200, 100));
    FlatButton *mask = presentationMaskView();
    EXPECT_LT(zIndex(first.view()), zIndex(mask));
    EXPECT_LT(zIndex(mask), zIndex(second.view()));

    // Closing the second page leaves the mask, now under the first page.
    second.dismiss(false);
    EXPECT_TRUE(isPresentationMaskShown());
    EXPECT_LT(zIndex(mask), zIndex(first.view()));
    clickAt(QPoint(10, 10));
    EXPECT_EQ(mainClicks, 0);

    // A page shown without the mask over a masked one does not take it away either.
    BaseVC bare(host);
    bare.show(false, false, QSizeF(50, 50));
    bare.dismiss(false);
    EXPECT_LT(zIndex(mask), zIndex(first.view()));

    first.dismiss(false);
    EXPECT_FALSE(isPresentationMaskShown());
    clickAt(QPoint(10, 10));
    EXPECT_EQ(mainClicks, 1);
}

TEST_F(PresentationGui, DismissingAPageThatIsNotUpChangesNothing)
{
    BaseVC shown(host);
    BaseVC idle(host);
    shown.show(false, true);
    idle.dismiss(false);
    EXPECT_TRUE(isPresentationMaskShown());
    EXPECT_TRUE(shown.isPresented());
}

TEST_F(PresentationGui, AStoredCompletionHandlerIsKept)
{
    BaseVC page(host);
    QStringList calls;
    page.show(false, true, std::nullopt, [&](const std::optional<VCCompleteDictionary> &) { calls << "first"; });
    page.dismiss(false);
    page.show(false, true, std::nullopt, [&](const std::optional<VCCompleteDictionary> &) { calls << "second"; });
    EXPECT_TRUE(calls.isEmpty()); // neither show nor dismiss calls it
    page.complete(VCCompleteDictionary{{VCCompleteKey(), 2}});
    EXPECT_EQ(calls, QStringList{"first"});

    VCCompleteDictionary result;
    result.insert(VCCompleteKey(), 1);
    result.insert(VCCompleteKey(), 5);
    EXPECT_EQ(result.size(), 1);
    EXPECT_EQ(result.value(VCCompleteKey()).toInt(), 5);
}

TEST_F(PresentationGui, AnimatedDismissalFadesAndLeavesAfterAQuarterSecond)
{
    BaseVC page(host);
    page.show(false, true);
    page.dismiss(true);
    EXPECT_FALSE(isPresentationMaskShown());
    EXPECT_EQ(page.view()->parentWidget(), host.data());
    EXPECT_EQ(opacityOf(page.view()), 0.0);
    time->advance(249);
    EXPECT_EQ(page.view()->parentWidget(), host.data());
    time->advance(1);
    EXPECT_EQ(page.view()->parentWidget(), nullptr);
}

TEST_F(PresentationGui, ShowingAgainDuringAnAnimatedDismissalKeepsThePageUp)
{
    BaseVC page(host);
    page.show(false, true);
    page.dismiss(true);
    time->advance(100);
    page.show(false, true);
    time->advance(1000);
    EXPECT_TRUE(page.isPresented());
    EXPECT_EQ(page.view()->parentWidget(), host.data());
    EXPECT_EQ(opacityOf(page.view()), 1.0);
    EXPECT_TRUE(isPresentationMaskShown());
}

TEST_F(PresentationGui, PagesWithoutAnOwnerAreDeletedAfterTheyLeave)
{
    QPointer<BaseVC> adopted = new BaseVC;
    QPointer<BaseVC> owned = new BaseVC(host);
    adopted->show(false, true);
    owned->show(false, true);
    adopted->dismiss(false);
    owned->dismiss(false);
    settle();
    EXPECT_TRUE(adopted.isNull());
    EXPECT_FALSE(owned.isNull());
}

TEST_F(PresentationGui, LoginAndLogoutNotificationsReachThePageHooks)
{
    HookPage page(host);
    page.view(); // set up: observers registered
    auto &center = NotificationCenter::defaultCenter();
    center.post(NotificationName::login());
    center.post(QStringLiteral("logout"));
    center.post(NotificationName::LoginSuccess()); // the session's own name does not reach the hooks
    EXPECT_EQ(page.logins, 1);
    EXPECT_EQ(page.logouts, 1);
}

TEST_F(PresentationGui, EachPageHasItsOwnBackButton)
{
    BaseVC lower(host);
    BaseVC upper(host);
    lower.myHeight = 500;
    upper.myHeight = 500;
    FlatButton *lowerBack = lower.addBackButton();
    FlatButton *upperBack = upper.addBackButton();
    EXPECT_NE(lowerBack, upperBack);
    EXPECT_EQ(lowerBack->parentWidget(), lower.view());
    lower.show(false, true, QSizeF(375, 500));
    upper.show(false, true, QSizeF(375, 500));
    // 60 x 30 at 111, 457 from the bottom-left corner of a 500-high page.
    EXPECT_EQ(upperBack->geometry(), QRect(111, 500 - 457 - 30, 60, 30));
    QTest::mouseClick(upperBack, Qt::LeftButton);
    EXPECT_FALSE(upper.isPresented());
    EXPECT_TRUE(lower.isPresented());
    // The label part closes the page too.
    auto *label = lowerBack->findChild<FlatButton *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("返回"));
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_FALSE(lower.isPresented());
    EXPECT_FALSE(isPresentationMaskShown());
}

TEST_F(PresentationGui, CheckNetworkAndLogin)
{
    struct Case
    {
        const char *name;
        std::optional<bool> network; // nullopt: no monitor registered
        bool user;
        bool showLogin;
        bool result;
        const char *hudText; // nullptr: no HUD
        bool loginShown;
    };
    const Case cases[] = {
        {"no monitor, user", std::nullopt, true, true, true, nullptr, false},
        {"network, user", true, true, false, true, nullptr, false},
        {"no network, no user", false, false, true, false, "请检查网络", false},
        {"no network, user", false, true, false, false, "请检查网络", false},
        {"no user, show sign-in", true, false, true, false, nullptr, true},
        {"no user, no sign-in", true, false, false, false, "请先登录", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginGuard::reset();
        if (c.network)
            LoginGuard::setNetworkProbe([v = *c.network] { return v; });
        LoginGuard::setUserProbe([v = c.user] { return v; });
        QPointer<BaseVC> loginPage;
        LoginGuard::setLoginPageFactory([&] {
            loginPage = new BaseVC;
            return loginPage.data();
        });
        EXPECT_EQ(checkNetworkAndLogin(c.showLogin), c.result);
        HUD *hud = host->findChild<HUD *>(QString(), Qt::FindDirectChildrenOnly);
        if (c.hudText) {
            ASSERT_NE(hud, nullptr);
            EXPECT_TRUE(hud->isShowing());
            EXPECT_EQ(hud->message(), QString::fromUtf8(c.hudText));
            EXPECT_EQ(hud->style().kind, HUD::UIStyle::Kind::text);
            hud->end();
        } else {
            EXPECT_TRUE(hud == nullptr || !hud->isShowing());
        }
        EXPECT_EQ(!loginPage.isNull() && loginPage->isPresented(), c.loginShown);
        if (loginPage)
            loginPage->dismiss(false);
    }
}
