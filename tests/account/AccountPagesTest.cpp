// The account page with its records, the registration and reset pages, the
// account information and phone binding pages, the account tab and the
// profile panel, against the development service's routes.

#include "PageHelpers.h"

#include "AccountLinks.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "CodeLoginVC.h"
#include "CountDownButton.h"
#include "DemoSecondSet.h"
#include "FlatButton.h"
#include "ForgetPasswordVC.h"
#include "LoginVC.h"
#include "MessageBoxVC.h"
#include "MyBackView.h"
#include "MyVC.h"
#include "RegVC.h"
#include "RemoteConfigManager.h"
#include "ServerLogVC.h"
#include "ZKAccountInfo.h"
#include "ZKBindVC.h"
#include "ZKProfileVC.h"
#include "VQNetWork.h"

#include <QClipboard>
#include <future>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace {

using Reply = FakeService::Reply;

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class PagesGui : public AccountGuiFixture
{
protected:
    void SetUp() override
    {
        AccountGuiFixture::SetUp();
        installDemoSecondSet(*service, demo);
    }
    void TearDown() override
    {
        AccountLinks::reset();
        RemoteConfigManager::shared().setModelForTesting(MyConfig());
        AccountGuiFixture::TearDown();
    }
};

} // namespace

TEST_F(PagesGui, ResetSetsTheNewPasswordAndSignsOut)
{
    signIn();
    auto page = present<ForgetPasswordVC>();
    EXPECT_EQ(page->view()->size(), QSize(540, 410));
    type(page->accountNumTF(), QStringLiteral("13800138000"));
    click(page->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));
    EXPECT_TRUE(page->codeButton()->isCounting());
    EXPECT_FALSE(page->codeButton()->isEnabled());
    clearHuds();

    // Return in the phone or code field does nothing; in the password field it resets.
    type(page->codeTF(), QString::fromLatin1(DemoAccount::kCode));
    QTest::keyClick(page->codeTF(), Qt::Key_Return);
    QTest::keyClick(page->accountNumTF(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(service->requests("mac/User/ResetPassword").empty());
    type(page->pswTF(), QStringLiteral("fresh777"));
    QTest::keyClick(page->pswTF(), Qt::Key_Return);
    ASSERT_TRUE(waitForHud(QStringLiteral("重置密码成功,请重新登录")));
    EXPECT_FALSE(page && page->isPresented());
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(counts->logout, 1);
    EXPECT_EQ(lastParams("mac/User/ResetPassword").value("captcha").toString(), "123456");
    signIn(QStringLiteral("13800138000"), QStringLiteral("fresh777"));
}

TEST_F(PagesGui, ResetRefusalsShowOverThePageAndOneRequestGoesAtATime)
{
    auto page = present<ForgetPasswordVC>();
    // Empty fields are sent as they are; the service's refusal shows over the page.
    click(page->confirmButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("请输入账号"), page->view()));
    ASSERT_EQ(service->requests("mac/User/ResetPassword").size(), 1u);
    EXPECT_EQ(lastParams("mac/User/ResetPassword").value("password").toString(), QString());
    EXPECT_TRUE(page->isPresented());
    EXPECT_TRUE(page->confirmButton()->isEnabled());

    type(page->accountNumTF(), QStringLiteral("13800138000"));
    type(page->codeTF(), QStringLiteral("012345"));
    type(page->pswTF(), QStringLiteral("fresh777"));
    click(page->confirmButton());
    EXPECT_FALSE(page->confirmButton()->isEnabled());
    click(page->confirmButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("请先获取验证码"), page->view()));
    EXPECT_EQ(service->requests("mac/User/ResetPassword").size(), 2u);
    EXPECT_EQ(lastParams("mac/User/ResetPassword").value("captcha").toString(), "012345")
        << "a code keeps its leading zero";
    EXPECT_TRUE(page->confirmButton()->isEnabled());

    service->route("mac/User/ResetPassword", Reply::of(FakeService::Mode::Drop));
    click(page->confirmButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("网络错误,请重试"), page->view()));
    EXPECT_TRUE(page->isPresented());
}

TEST_F(PagesGui, RegistrationCreatesTheAccountAndSignsIn)
{
    auto page = present<RegVC>();
    type(page->accountNumTF(), QStringLiteral("13700137000"));
    click(page->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));
    EXPECT_FALSE(page->codeButton()->isEnabled());
    clearHuds();
    type(page->pswTF(), QStringLiteral("abc123"));
    type(page->codeTF(), QString::fromLatin1(DemoAccount::kCode));
    click(page->registerButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("注册成功")));
    EXPECT_FALSE(page && page->isPresented());
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(counts->login, 1);
    manager->logout();
    signIn(QStringLiteral("13700137000"), QStringLiteral("abc123"));
}

TEST_F(PagesGui, RegistrationRefusesPasswordsOtherThanLettersAndDigits)
{
    struct Case
    {
        QString password;
        bool accepted;
    };
    const Case cases[] = {
        {QString(), false},
        {QString(51, QLatin1Char('a')), false},
        {QStringLiteral("a b"), false},
        {QStringLiteral("a_b"), false},
        {QStringLiteral("é1"), false},
        {QString(50, QLatin1Char('a')), true},
        {QStringLiteral("Ab9"), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RegVC::isAcceptedPassword(c.password), c.accepted) << c.password.toStdString();

    auto page = present<RegVC>();
    type(page->accountNumTF(), QStringLiteral("13700137000"));
    type(page->pswTF(), QStringLiteral("a_b"));
    click(page->registerButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("密码只支持数字和字母")));
    EXPECT_TRUE(service->requests("mac/member/login").empty());
    clearHuds();

    erase(page->pswTF());
    type(page->pswTF(), QStringLiteral("abc123"));
    type(page->codeTF(), QStringLiteral("99"));
    click(page->registerButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("请先获取验证码"), page->view()));
    EXPECT_TRUE(page->registerButton()->isEnabled());
    EXPECT_FALSE(manager->isSignedIn());

    click(page->signInLink());
    EXPECT_TRUE(topPage<CodeLoginVC>());
}

TEST_F(PagesGui, TheAccountInfoPageLeadsOnAndSignsOutWithoutAsking)
{
    signIn();
    auto info = present<ZKAccountInfo>();
    click(info->phoneLink());
    EXPECT_TRUE(topPage<ZKBindVC>());
    topPage<ZKBindVC>()->dismiss(false);

    info = present<ZKAccountInfo>();
    click(info->passLink());
    EXPECT_TRUE(topPage<ForgetPasswordVC>());
    topPage<ForgetPasswordVC>()->dismiss(false);

    info = present<ZKAccountInfo>();
    click(info->logoutButton());
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_FALSE(info && info->isPresented());
}

TEST_F(PagesGui, ThePhoneBindingPageAsksForACodeAndBindsNothing)
{
    auto page = present<ZKBindVC>();
    EXPECT_FALSE(page->ensureButton()->isEnabled()) << "there is no binding to send";
    EXPECT_EQ(page->pswTF()->placeholderText(), "    请输入新的的登录密码");
    click(page->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("请输入账号"), page->view())) << "an empty account goes too";
    EXPECT_EQ(lastParams("mac/member/send_code").value("objects").toString(), "");

    type(page->accountNumTF(), QStringLiteral("someone@velto.example"));
    click(page->codeButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));
    EXPECT_EQ(lastParams("mac/member/send_code").value("type").toString(), "12");
    EXPECT_TRUE(page->codeButton()->isCounting());
    const size_t before = service->requests("mac/member/send_code").size();
    click(page->codeButton());
    QCoreApplication::processEvents();
    EXPECT_EQ(service->requests("mac/member/send_code").size(), before);
}

TEST_F(PagesGui, TheAccountPageShowsTheSessionAndBindsAnInvitationCode)
{
    signIn();
    auto page = present<MyVC>();
    EXPECT_EQ(page->view()->size(), QSize(181, 257));
    EXPECT_TRUE(page->lineLabel()->text().contains("13800138000"));
    EXPECT_TRUE(page->inviteLabel()->text().contains("VX10001"));
    EXPECT_FALSE(page->signButton()->isEnabled()) << "no sign-in request exists: never reports one";
    EXPECT_EQ(page->commitInviteButton()->text(), "提交");
    EXPECT_FALSE(page->ruleButton()->isEnabled()) << "no rules page registered";

    // An empty code is sent as it is; the refusal shows over the page.
    click(page->commitInviteButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("请输入邀请码"), page->view()));
    EXPECT_EQ(lastParams("mac/User/inviteBind").value("invited_code").toString(), "");
    clearHuds();

    // Another account's code binds; the refreshed information shows the bound state.
    signIn(QStringLiteral("13800138000"));
    demo->setResendGapSeconds(0);
    type(page->codeTF(), QStringLiteral("VX10001"));
    click(page->commitInviteButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("不能绑定自己的邀请码"), page->view()));
    clearHuds();
    erase(page->codeTF());
    service->route("mac/User/inviteBind", Reply::ok(nullptr));
    const int infoBefore = counts->userInfo;
    service->route("mac/member/getServerTime", [](const FakeService::Request &) {
        return Reply::ok({{"user_id", "10001"}, {"server_expire_time", "0"}, {"invite_code", "VX10001"},
                          {"bind_invite_code", "VX20002"}});
    });
    type(page->codeTF(), QStringLiteral("VX20002"));
    click(page->commitInviteButton());
    ASSERT_TRUE(testenv::waitUntil([&] { return counts->userInfo > infoBefore; }, 20000));
    EXPECT_EQ(page->commitInviteButton()->text(), "已绑定");
    EXPECT_FALSE(page->commitInviteButton()->isEnabled());
    EXPECT_TRUE(page->codeTF()->isReadOnly());
    EXPECT_EQ(page->codeTF()->text(), "VX20002");
    EXPECT_TRUE(page->timeLabel()->text().contains("已到期，请充值"));
}

TEST_F(PagesGui, TheAccountPageTextsAndItsWays)
{
    // Expiry on a 12-hour clock without a marker; at or before now: expired.
    const QDateTime afternoon(QDate(2030, 5, 6), QTime(15, 30));
    const qint64 e = afternoon.toSecsSinceEpoch();
    EXPECT_EQ(MyVC::expiryText(QString::number(e), e - 60), "2030-05-06 03:30");
    EXPECT_EQ(MyVC::expiryText(QString::number(e), e), "已到期，请充值");
    EXPECT_EQ(MyVC::expiryText(QStringLiteral("soon"), 0), "已到期，请充值");
    EXPECT_TRUE(MyVC::shareText(QStringLiteral("www.velto.example"), QString()).endsWith("使用我的邀请码：赠送24小时"));
    EXPECT_TRUE(MyVC::shareText(QStringLiteral("www.velto.example"), QStringLiteral("VX1")).contains("下载官网：www.velto.example。\n"));

    signIn();
    auto page = present<MyVC>();
    click(page->button(QStringLiteral("分享")));
    ASSERT_TRUE(waitForHud(QStringLiteral("复制成功"), page->view()));
    if (QGuiApplication::clipboard()) {
        EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith("VX10001赠送24小时"));
    }

    click(page->button(QStringLiteral("查询")));
    EXPECT_TRUE(topPage<ServerLogVC>());
    topPage<ServerLogVC>()->dismiss(false);

    page = present<MyVC>();
    click(page->button(QStringLiteral("重置密码")));
    EXPECT_TRUE(topPage<ForgetPasswordVC>());
    topPage<ForgetPasswordVC>()->dismiss(false);

    page = present<MyVC>();
    click(page->button(QStringLiteral("退出登录")));
    auto *box = topPage<MessageBoxVC>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->hintStr, "确定要退出账号么?");
    box->ensureAction();
    EXPECT_FALSE(manager->isSignedIn());
}

TEST_F(PagesGui, TheRecordListShowsEveryRecordAndScrolls)
{
    signIn();
    auto page = present<ServerLogVC>();
    ASSERT_TRUE(testenv::waitUntil([&] { return page->cells().size() == 32; }, 20000));
    EXPECT_EQ(page->view()->size(), QSize(181, 175));
    const ServerLogCell *first = page->cells().first();
    EXPECT_EQ(first->hintLabel()->text(), "订单充值增加");
    EXPECT_EQ(first->timeLabel()->text(), "30天");
    settle();
    QScrollBar *bar = page->scrollView()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "32 rows of 15 points need scrolling";
    bar->setValue(bar->maximum());
    EXPECT_EQ(page->cells().last()->hintLabel()->text(), "签到奖励");

    struct Row
    {
        const char *type;
        const char *times;
        const char *created;
        QString date;
        const char *reason;
        const char *amount;
    };
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const Row rows[] = {
        {"1", "86400", "2020-02-29 23:59:59", QStringLiteral("2020-02-29"), "订单充值增加", "1天"},
        {"9", "86399", "", today, "邀请好友充值返利", "23小时"},
        {"3", "3600", "nope", today, "3", "1小时"},
        {"2", "3599", "2021-01-01 00:00:00", QStringLiteral("2021-01-01"), "退充扣除", "59分钟"},
        {"8", "59", "2021-01-01 00:00:00", QStringLiteral("2021-01-01"), "签到奖励", "0分钟"},
        {"7", "-7200", "2021-01-01 00:00:00", QStringLiteral("2021-01-01"), "卡密充值", "-120分钟"},
    };
    std::vector<ServerLogModel> list;
    for (const Row &r : rows)
        list.push_back({QString::fromLatin1(r.type), QString::fromLatin1(r.times), QString::fromLatin1(r.created)});
    page->setDataList(list);
    ASSERT_EQ(page->cells().size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page->cells()[i]->phoneLable()->text(), rows[i].date);
        EXPECT_EQ(page->cells()[i]->hintLabel()->text(), QString::fromUtf8(rows[i].reason));
        EXPECT_EQ(page->cells()[i]->timeLabel()->text(), QString::fromUtf8(rows[i].amount));
    }
}

TEST_F(PagesGui, TheRecordListShowsFailuresAndAnEmptyList)
{
    signIn();
    // The empty answer is held until the page shows a row, so the row going
    // tells that the answer came and was read as an empty list.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    service->route("mac/User/serverLog", [released](const FakeService::Request &) {
        released.wait();
        return Reply::ok({{"list", nlohmann::json::array()}});
    });
    auto page = present<ServerLogVC>();
    ASSERT_TRUE(testenv::waitUntil([&] { return !service->requests("mac/User/serverLog").empty(); }, 20000));
    page->setDataList({ServerLogModel{QStringLiteral("1"), QStringLiteral("86400"), QStringLiteral("2021-01-01 00:00:00")}});
    ASSERT_EQ(page->cells().size(), 1);
    release->set_value();
    ASSERT_TRUE(testenv::waitUntil([&] { return page->cells().isEmpty(); }, 20000));
    EXPECT_EQ(hudText(page->view()), "");
    page->dismiss(false);

    service->route("mac/User/serverLog", Reply::of(FakeService::Mode::Drop));
    page = present<ServerLogVC>();
    ASSERT_TRUE(waitForHud(QStringLiteral("网络错误,请重试"), page->view()));
    EXPECT_TRUE(page->cells().isEmpty());
}

TEST_F(PagesGui, TheAccountTabFollowsTheSessionAndRotatesItsBanner)
{
    MyBackView view;
    EXPECT_EQ(view.cells().size(), 4);
    EXPECT_EQ(view.switchButton()->text(), "登录");
    EXPECT_EQ(view.currentAd().img_url, "");
    time->advance(MyBackView::kRotationMs * 2);
    EXPECT_EQ(view.index(), 0) << "no account ads: the index stays 0";

    std::vector<ADModel> ads = {{QStringLiteral("a1"), QString(), QStringLiteral("8")},
                                {QStringLiteral("x"), QString(), QStringLiteral("1")},
                                {QStringLiteral("a2"), QString(), QStringLiteral("8")},
                                {QStringLiteral("a3"), QString(), QStringLiteral("8")}};
    RemoteConfigManager::shared().setAdModelForTesting(ads);
    QStringList loaded; // every picture the view asks the image cache for
    AccountLinks::setImageLoader([&](QLabel *, const QString &address) { loaded << address; });
    view.refresh();
    // Not on screen (as the main page keeps it): no turn, no further loads.
    time->advance(MyBackView::kRotationMs * 4);
    EXPECT_EQ(view.index(), 0);
    EXPECT_EQ(loaded, QStringList({"a1"}));

    view.setParent(host);
    view.show();
    settle();
    // Every link row can be seen and clicked whole: nothing lies over the
    // first one ("重置密码").
    for (MyCell *cell : view.cells()) {
        SCOPED_TRACE(cell->titleLabel()->text().toStdString());
        const QRect row(cell->mapTo(&view, QPoint(0, 0)), cell->size());
        for (const QPoint &at : {row.topLeft() + QPoint(60, 2), row.center(), QPoint(row.right() - 40, row.top() + 2)})
            EXPECT_TRUE(cell == view.childAt(at) || cell->isAncestorOf(view.childAt(at))) << at.x() << "," << at.y();
    }
    QStringList shown;
    for (int i = 0; i < 4; ++i) {
        shown << view.currentAd().img_url;
        time->advance(MyBackView::kRotationMs);
    }
    EXPECT_EQ(shown, QStringList({"a1", "a2", "a3", "a1"}));
    EXPECT_EQ(loaded, QStringList({"a1", "a2", "a3", "a1", "a2"}));

    // Hidden again, the turn stops.
    view.hide();
    const int index = view.index();
    time->advance(MyBackView::kRotationMs * 4);
    EXPECT_EQ(view.index(), index);
    EXPECT_EQ(loaded.size(), 5);

    // Signed out, the reset row opens the code sign-in first and the reset after it.
    view.cells()[0]->onClick();
    ASSERT_TRUE(topPage<CodeLoginVC>());
    topPage<CodeLoginVC>()->dismiss(false);
    signIn();
    EXPECT_TRUE(topPage<ForgetPasswordVC>());
    topPage<ForgetPasswordVC>()->dismiss(false);
    EXPECT_EQ(view.switchButton()->text(), "退出");
    EXPECT_TRUE(view.accLabel()->text().endsWith("13800138000"));
    click(view.switchButton());
    ASSERT_TRUE(topPage<MessageBoxVC>());
    topPage<MessageBoxVC>()->ensureAction();
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(view.switchButton()->text(), "登录");
    RemoteConfigManager::shared().setAdModelForTesting({});
}

TEST_F(PagesGui, TheProfilePanelFollowsTheSession)
{
    ZKProfileVC panel;
    EXPECT_EQ(panel.geometry(), QRect(106, 0, 694, 500));
    EXPECT_EQ(panel.IDLabel()->text(), "请登录");
    EXPECT_EQ(panel.hintButton()->text(), "");
    EXPECT_TRUE(panel.logoutButton()->isHidden());
    EXPECT_TRUE(panel.refreshButton()->isHidden());
    EXPECT_EQ(panel.vipTime()->text(), "已到期，请充值");
    EXPECT_EQ(panel.vipButton()->text(), "前往续费");

    // Signed out, the card opens the code sign-in.
    click(panel.vipButton());
    ASSERT_TRUE(topPage<CodeLoginVC>());
    topPage<CodeLoginVC>()->dismiss(false);

    signIn();
    EXPECT_EQ(panel.IDLabel()->text(), "ID： 10001");
    EXPECT_EQ(panel.hintButton()->text(), "手机号： 13800138000");
    EXPECT_FALSE(panel.logoutButton()->isHidden());
    EXPECT_FALSE(panel.vipButton()->isEnabled()) << "nothing to do signed in: disabled, not dead";

    click(panel.refreshButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("刷新时长成功")));
    EXPECT_TRUE(panel.refreshButton()->isCounting());
    EXPECT_EQ(panel.refreshButton()->text(), "10秒后可再次刷新");
    time->advance(10'000);
    EXPECT_EQ(panel.refreshButton()->text(), "刷新时长");

    click(panel.logoutButton());
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(panel.IDLabel()->text(), "请登录");
}

TEST_F(PagesGui, ProfileEntriesOpenTheRegisteredPages)
{
    int opened = 0;
    AccountLinks::setFactory(AccountLinks::Page::Coupons, [&]() -> BaseVC * {
        ++opened;
        return new MessageBoxVC;
    });
    ZKProfileVC panel;
    EXPECT_TRUE(panel.entry(0)->isEnabled());
    EXPECT_FALSE(panel.entry(1)->isEnabled()) << "no about page registered";
    click(panel.entry(0));
    ASSERT_TRUE(topPage<CodeLoginVC>()) << "coupons wait for a sign-in";
    topPage<CodeLoginVC>()->dismiss(false);
    EXPECT_EQ(opened, 0);
    signIn();
    EXPECT_EQ(opened, 1) << "the coupon list opens by itself after the sign-in";
}

TEST_F(PagesGui, RegistrationAndBindingSendOneRequestAtATimeAndShowTransportFailures)
{
    auto delayed = [](Reply reply) {
        return [reply](const FakeService::Request &) {
            Reply r = reply;
            r.mode = FakeService::Mode::Delay;
            r.delayMs = 500;
            return r;
        };
    };
    signIn();
    const size_t logins = service->requests("mac/member/login").size();
    service->route("mac/member/login", delayed(Reply::error(100105, "验证码错误")));
    auto reg = present<RegVC>();
    type(reg->accountNumTF(), QStringLiteral("13700137000"));
    type(reg->pswTF(), QStringLiteral("abc123"));
    type(reg->codeTF(), QStringLiteral("1"));
    click(reg->registerButton());
    EXPECT_FALSE(reg->registerButton()->isEnabled());
    reg->onClickLogin();
    ASSERT_TRUE(waitForHud(QStringLiteral("验证码错误"), reg->view()));
    EXPECT_EQ(service->requests("mac/member/login").size(), logins + 1);
    service->route("mac/member/login", Reply::of(FakeService::Mode::Drop));
    click(reg->registerButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("网络错误,请重试"), reg->view()));
    reg->dismiss(false);

    service->route("mac/User/inviteBind", delayed(Reply::error(100116, "邀请码不存在")));
    auto account = present<MyVC>();
    type(account->codeTF(), QStringLiteral("VX404"));
    click(account->commitInviteButton());
    EXPECT_FALSE(account->commitInviteButton()->isEnabled());
    account->onClickCommitInvite();
    ASSERT_TRUE(waitForHud(QStringLiteral("邀请码不存在"), account->view()));
    EXPECT_EQ(service->requests("mac/User/inviteBind").size(), 1u);
    EXPECT_TRUE(account->commitInviteButton()->isEnabled());
    clearHuds();
    service->route("mac/User/inviteBind", Reply::of(FakeService::Mode::Drop));
    click(account->commitInviteButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("网络错误,请重试"), account->view()));
    EXPECT_EQ(account->codeTF()->text(), "VX404") << "the code stays to be corrected";
}

// A list where one record belongs is no answer the pages know: no callback
// runs, nothing shows and nothing changes, and every button that waited for
// it takes the next click, which sends the next request.
TEST_F(PagesGui, AListReplyChangesNothingAndEveryButtonTakesTheNextClick)
{
    const Reply list = Reply::ok(nlohmann::json::array({{{"member_id", "1"}, {"token", "t"}}}));
    struct Opened
    {
        QWidget *view; // where the page shows its own HUDs
        QAbstractButton *button;
        QWidget *owned = nullptr; // a panel the case deletes
    };
    struct Case
    {
        const char *what;
        std::string path;
        std::function<Opened(QWidget *host)> open; // the page, filled in, and its button
        bool signedIn = false;
    };
    // The cases signed in come first: later cases answer the sign-in with a list.
    const Case cases[] = {
        {"password reset: confirm and sign in, signed in", "mac/User/ResetPassword",
         [](QWidget *) {
             auto page = present<ForgetPasswordVC>();
             type(page->accountNumTF(), QStringLiteral("13800138000"));
             type(page->codeTF(), QStringLiteral("123456"));
             type(page->pswTF(), QStringLiteral("fresh777"));
             return Opened{page->view(), page->confirmButton()};
         },
         true},
        {"profile: refresh, signed in", "mac/member/getServerTime",
         [](QWidget *host) {
             auto *panel = new ZKProfileVC(host);
             panel->show();
             return Opened{panel, panel->refreshButton(), panel};
         },
         true},
        {"password sign-in", "mac/member/login",
         [](QWidget *) {
             auto page = present<LoginVC>();
             type(page->accountNumTF(), QStringLiteral("13800138000"));
             type(page->pswTF(), QStringLiteral("velto123"));
             return Opened{page->view(), page->loginButton()};
         }},
        {"code sign-in: code", "mac/member/send_code",
         [](QWidget *) {
             auto page = present<CodeLoginVC>();
             type(page->accountNumTF(), QStringLiteral("13800138000"));
             return Opened{page->view(), page->codeButton()};
         }},
        {"code sign-in: sign in", "mac/member/login",
         [](QWidget *) {
             auto page = present<CodeLoginVC>();
             type(page->accountNumTF(), QStringLiteral("13800138000"));
             type(page->codeTF(), QStringLiteral("123456"));
             return Opened{page->view(), page->loginButton()};
         }},
        {"registration: code", "mac/member/send_code",
         [](QWidget *) {
             auto page = present<RegVC>();
             type(page->accountNumTF(), QStringLiteral("13700137000"));
             return Opened{page->view(), page->codeButton()};
         }},
        {"registration: register", "mac/member/login",
         [](QWidget *) {
             auto page = present<RegVC>();
             type(page->accountNumTF(), QStringLiteral("13700137000"));
             type(page->pswTF(), QStringLiteral("abc123"));
             type(page->codeTF(), QStringLiteral("123456"));
             return Opened{page->view(), page->registerButton()};
         }},
        {"password reset: code", "mac/member/send_code",
         [](QWidget *) {
             auto page = present<ForgetPasswordVC>();
             type(page->accountNumTF(), QStringLiteral("13800138000"));
             return Opened{page->view(), page->codeButton()};
         }},
        {"phone binding: code", "mac/member/send_code",
         [](QWidget *) {
             auto page = present<ZKBindVC>();
             type(page->accountNumTF(), QStringLiteral("13800138000"));
             return Opened{page->view(), page->codeButton()};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.signedIn)
            signIn();
        const UserInfoModel userBefore = manager->userModel();
        const int loginsBefore = counts->login;
        const int logoutsBefore = counts->logout;
        const int infosBefore = counts->userInfo;
        service->route(c.path, list);
        const Opened opened = c.open(host);
        const QPointer<QWidget> view(opened.view);
        for (size_t round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const size_t before = service->requests(c.path).size();
            click(opened.button);
            ASSERT_TRUE(testenv::waitUntil([&] { return service->requests(c.path).size() == before + 1; }, 20000))
                << "the click sends its request";
            // The reply has come back once the call has ended.
            ASSERT_TRUE(testenv::waitUntil([] { return VQNetWork::shared().callsInFlight() == 0; }, 20000));
            settle();
            ASSERT_TRUE(view);
            EXPECT_EQ(hudText(view), QString()) << "nothing shows over the page";
            EXPECT_EQ(hudText(), QString()) << "nothing shows over the window";
            EXPECT_TRUE(view->isVisible()) << "the page stays";
            EXPECT_EQ(manager->isSignedIn(), c.signedIn);
            EXPECT_EQ(manager->userModel().user_id, userBefore.user_id);
            EXPECT_EQ(counts->login, loginsBefore);
            EXPECT_EQ(counts->logout, logoutsBefore);
            EXPECT_EQ(counts->userInfo, infosBefore);
            EXPECT_TRUE(opened.button->isEnabled()) << "the button takes the next click";
            if (auto *countDown = qobject_cast<CountDownButton *>(opened.button))
                EXPECT_FALSE(countDown->isCounting());
        }
        for (BaseVC *page : BaseVC::presentedPages())
            page->dismiss(false);
        delete opened.owned;
        settle();
        if (manager->isSignedIn())
            manager->logout();
    }
}

// A refresh of the profile answered after a sign-out still ends the
// button's wait: after the next sign-in it refreshes again.
TEST_F(PagesGui, AProfileRefreshAnsweredAfterSignOutLeavesTheButtonWorking)
{
    ZKProfileVC panel;
    signIn();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    service->route("mac/member/getServerTime", [released](const FakeService::Request &) {
        released.wait();
        return Reply::ok({{"user_id", "10001"}});
    });
    const size_t before = service->requests("mac/member/getServerTime").size();
    click(panel.refreshButton());
    ASSERT_TRUE(testenv::waitUntil([&] { return service->requests("mac/member/getServerTime").size() == before + 1; },
                                   20000));
    click(panel.logoutButton());
    EXPECT_FALSE(manager->isSignedIn());
    release->set_value(); // this and every later refresh is answered at once
    signIn();
    // The late answer may still be on its way: the button is pressed until
    // it asks the service again (a press while it waits does nothing).
    const size_t signedInAgain = service->requests("mac/member/getServerTime").size();
    ASSERT_TRUE(testenv::waitUntil(
        [&] {
            click(panel.refreshButton());
            return service->requests("mac/member/getServerTime").size() > signedInAgain;
        },
        20000));
    ASSERT_TRUE(waitForHud(QStringLiteral("刷新时长成功")));
    EXPECT_EQ(service->requests("mac/member/getServerTime").size(), signedInAgain + 1);
}
