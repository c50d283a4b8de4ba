// Every page the client shows, rendered in each interface language: its
// texts follow the language, and none is cut off by the widget that draws it.

#include "ShellFixture.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QFile>

#include <functional>
#include <utility>

#include "AboutVC.h"
#include "AlertVC.h"
#include "AreaCodeVC.h"
#include "ConfigManager.h"
#include "RemoteConfigManager.h"
#include "SideMenuPanel.h"
#include "TextFieldVC.h"
#include "ZKAboutVC.h"
#include "ZKSetting.h"
#include "CodeLoginVC.h"
#include "GameListVC.h"
#include "LineListVC.h"
#include "LoginVC.h"
#include "MessageBoxVC.h"
#include "Localized.h"
#include "SettingVC.h"
#include "UserManager.h"
#include "VPNRouteListVC.h"
#include "VPNView.h"
#include "ZKModeVC.h"
#include "ui/RenderProbe.h"

namespace {

class PageTextsGui : public ShellFixture
{
protected:
    void TearDown() override
    {
        MultiLanguageManager::shared().setLanguage(InterfaceLanguage::zhHans);
        ShellFixture::TearDown();
    }

    struct Page
    {
        const char *name;
        std::function<QWidget *(PageTextsGui &)> open; // the view to look at
    };

    template <typename P>
    static QWidget *present(P *presented)
    {
        presented->show(false, true);
        return presented->view();
    }

    // The pages of the running client, each in a state that shows its texts.
    static std::vector<Page> pages()
    {
        return {
            {"main, signed out", [](PageTextsGui &t) { return t.page->view(); }},
            {"main, signed in, time paused",
             [](PageTextsGui &t) {
                 t.signIn();
                 UserInfoModel user = t.session->userModel();
                 user.vip_lefttime_stamp = QStringLiteral("93784"); // 1 day 2 hours 3 minutes
                 user.lefttime_stamp = QStringLiteral("2592000");
                 user.vip_is_stopped = QStringLiteral("1");
                 t.session->setUserModel(user);
                 t.page->refreshUserLabels();
                 return t.page->view();
             }},
            {"main, service time over",
             [](PageTextsGui &t) {
                 t.signIn();
                 t.session->setUserModel(UserInfoModel());
                 t.page->refreshUserLabels();
                 return t.page->view();
             }},
            {"code sign-in, phone", [](PageTextsGui &) { return present(new CodeLoginVC); }},
            {"code sign-in, e-mail",
             [](PageTextsGui &) {
                 auto *p = new CodeLoginVC;
                 QWidget *v = present(p);
                 p->onClickMail();
                 return v;
             }},
            {"password sign-in", [](PageTextsGui &) { return present(new LoginVC); }},
            {"area code picker", [](PageTextsGui &) { return present(new AreaCodeVC); }},
            {"game list", [](PageTextsGui &) { return present(new GameListVC); }},
            {"line list",
             [](PageTextsGui &t) {
                 t.signIn();
                 t.page->updateGameZone(zone());
                 return present(new LineListVC);
             }},
            {"settings", [](PageTextsGui &) { return present(new SettingVC); }},
            {"mode chooser", [](PageTextsGui &) { return present(new ZKModeVC); }},
            {"connect view", [](PageTextsGui &t) { return t.connectView(); }},

            {"stop confirmation",
             [](PageTextsGui &) {
                 auto *box = new MessageBoxVC;
                 box->hintStr = QCoreApplication::translate("MainVC", "停止加速可能会导致游戏掉线，\n确认要继续操作吗?");
                 return present(box);
             }},
            {"sign-out confirmation",
             [](PageTextsGui &) {
                 auto *box = new MessageBoxVC;
                 box->hintStr = QCoreApplication::translate("MainVC", "确定要退出账号么?");
                 return present(box);
             }},
            // Pages built but opened by no control of the main window.
            {"side menu, all rows",
             [](PageTextsGui &t) {
                 ConfigModel config;
                 config.is_Check = 0;
                 ConfigManager::shared().setConfig(config);
                 auto *panel = new SideMenuPanel;
                 panel->show(false, false);
                 t.afterPage = [] { ConfigManager::shared().setConfig(std::nullopt); };
                 return panel->view();
             }},
            {"about", [](PageTextsGui &) { return present(new AboutVC); }},
            {"second about",
             [](PageTextsGui &t) {
                 MyConfig config;
                 config.official_website = QStringLiteral("https://www.velto.example");
                 RemoteConfigManager::shared().setModelForTesting(config);
                 t.afterPage = [] { RemoteConfigManager::shared().setModelForTesting(MyConfig()); };
                 return present(new ZKAboutVC);
             }},
            {"cache sheet", [](PageTextsGui &) { return present(new ZKSetting); }},
            {"cache confirmation",
             [](PageTextsGui &) {
                 auto *sheet = new ZKSetting;
                 sheet->clearData = [](std::function<void(bool)>) {};
                 sheet->show(false, true);
                 sheet->onClickClear();
                 return BaseVC::presentedPages().last()->view();
             }},
            {"alert box",
             [](PageTextsGui &) {
                 return present(new AlertVC(Localized::string("tips"), QStringLiteral("VELTO-2024"), QPixmap(),
                                            {Localized::string("cancel"), Localized::string("confirm")}, true));
             }},
            {"terms sheet",
             [](PageTextsGui &t) {
                 const QString path = testenv::scratchDir() + QStringLiteral("/page-texts-terms.txt");
                 QFile file(path);
                 if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                     file.write("Velto terms of service (sample)\n\nI. Sample text.\n");
                 file.close();
                 nlohmann::json values = DeploymentSettings::shared().values();
                 const nlohmann::json kept = values;
                 values["terms_file"] = path.toStdString();
                 DeploymentSettings::shared().setValues(values);
                 t.afterPage = [kept] { DeploymentSettings::shared().setValues(kept); };
                 auto *sheet = new TextFieldVC;
                 sheet->present();
                 return sheet->view();
             }},
            {"terms sheet, no terms", [](PageTextsGui &) {
                 auto *sheet = new TextFieldVC;
                 sheet->present();
                 return sheet->view();
             }},
        };
    }

    // The connect view of a signed-in user with one route, its requests
    // answered here, its bottom row placed.
    QWidget *connectView()
    {
        ConfigModel config;
        config.is_Check = 0;
        ConfigManager::shared().setConfig(config);
        VPNRouteListVC::setPinger([](const QString &, double, QObject *, VPNRouteListVC::Answer) {});
        VPNView::Service service;
        service.routeList = [](QObject *context, std::function<void(const NetworkResult<VPNRouteListModel> &)> done) {
            VPNRouteListModel routes;
            VPNRouteItemModel route;
            route.id = 1;
            route.name = QStringLiteral("HK 01");
            route.flag_name = QStringLiteral("hk");
            routes.routeList.push_back(route);
            QMetaObject::invokeMethod(context, [done, routes] {
                done(NetworkResult<VPNRouteListModel>::makeObject(routes, BaseResponse()));
            }, Qt::QueuedConnection);
        };
        service.routeInfo = [](qint64, QObject *context,
                               std::function<void(const NetworkResult<VPNRouteInfoModel> &)> done) {
            QMetaObject::invokeMethod(context, [done] {
                done(NetworkResult<VPNRouteInfoModel>::makeObject(VPNRouteInfoModel(), BaseResponse()));
            }, Qt::QueuedConnection);
        };
        VPNView::setService(service);
        connectUsers = std::make_unique<UserManager>(*store);
        UserManager::setShared(connectUsers.get());
        UserInfo user;
        user.expire_time = QDateTime::currentSecsSinceEpoch() + 86400;
        connectUsers->setUserInfo(user);
        auto *view = new VPNView(QRect(0, 0, 540, 410), PresentationHost::mainView());
        view->show();
        connectViews.push_back(view);
        testenv::waitUntil([view] { return view->isConnectEnabled(); }, 5000);
        return view;
    }

    void closePages()
    {
        for (BaseVC *presented : BaseVC::presentedPages())
            presented->dismiss(false);
        for (QPointer<QWidget> &v : connectViews)
            delete v.data();
        connectViews.clear();
        if (connectUsers) {
            UserManager::setShared(nullptr);
            connectUsers.reset();
            VPNView::setService({});
            VPNRouteListVC::setPinger({});
            ConfigManager::shared().setConfig(std::nullopt);
        }
        settle();
        if (afterPage)
            std::exchange(afterPage, {})();
    }

    std::unique_ptr<UserManager> connectUsers;
    std::vector<QPointer<QWidget>> connectViews;
    // Undoes what a page's set-up changed (run after the page is closed).
    std::function<void()> afterPage;

    // With VELTO_PAGE_SHOTS set, the rendered pages go there as PNG files to look at.
    void keepShot(QWidget *view, const QString &name)
    {
        const QString dir = qEnvironmentVariable("VELTO_PAGE_SHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        renderprobe::render(page->view()).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        Q_UNUSED(view);
    }
};

// Data the pages show as it comes (game, zone, line and country names).
bool showsData(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(w))
            return true;
    return false;
}

} // namespace

TEST_F(PageTextsGui, NoTextIsCutOffInAnyLanguage)
{
    struct Language
    {
        InterfaceLanguage language;
        const char *name;
    };
    for (const Language &language : {Language{InterfaceLanguage::zhHans, "zh-Hans"},
                                     Language{InterfaceLanguage::zhHant, "zh-Hant"},
                                     Language{InterfaceLanguage::en, "en"}}) {
        for (const Page &p : pages()) {
            SCOPED_TRACE(std::string(language.name) + ", " + p.name);
            MultiLanguageManager::shared().setLanguage(language.language);
            QWidget *view = p.open(*this);
            settle();
            keepShot(view, QString::fromLatin1(language.name) + QLatin1Char('-') +
                               QString::fromLatin1(p.name).replace(QRegularExpression(QStringLiteral("[^a-z]+")),
                                                                   QStringLiteral("-")));
            const QList<renderprobe::Misfit> misfits = renderprobe::clippedTexts(view);
            EXPECT_TRUE(misfits.isEmpty()) << renderprobe::join(misfits).toStdString();
            closePages();
            if (session->isSignedIn())
                session->logout();
        }
    }
}

// English shows no Chinese character, traditional Chinese no simplified
// form and simplified Chinese no traditional one.
TEST_F(PageTextsGui, EveryTextOfThePagesIsInTheLanguageChosen)
{
    struct Language
    {
        InterfaceLanguage language;
        const char *name;
        std::function<bool(const QString &)> foreign; // a text not of the language
    };
    const Language languages[] = {
        {InterfaceLanguage::en, "en", [](const QString &text) { return renderprobe::hasHan(text); }},
        {InterfaceLanguage::zhHant, "zh-Hant",
         [](const QString &text) { return !renderprobe::inScript({text}, renderprobe::simplifiedOnly()).isEmpty(); }},
        {InterfaceLanguage::zhHans, "zh-Hans",
         [](const QString &text) { return !renderprobe::inScript({text}, renderprobe::traditionalOnly()).isEmpty(); }},
    };
    for (const Language &language : languages) {
        MultiLanguageManager::shared().setLanguage(language.language);
        for (const Page &p : pages()) {
            SCOPED_TRACE(std::string(language.name) + ", " + p.name);
            QWidget *view = p.open(*this);
            settle();
            for (const renderprobe::ShownText &shown : renderprobe::shownTexts(view, showsData)) {
                // The language choices name themselves, in their own script.
                if (shown.text == QStringLiteral("简体中文") || shown.text == QStringLiteral("繁體中文"))
                    continue;
                EXPECT_FALSE(language.foreign(shown.text))
                    << shown.widget->metaObject()->className() << " " << shown.text.toStdString();
            }
            closePages();
            if (session->isSignedIn())
                session->logout();
        }
    }
}

TEST_F(PageTextsGui, TheNoticesOfThePagesFollowTheLanguage)
{
    MultiLanguageManager::shared().setLanguage(InterfaceLanguage::en);
    struct Row
    {
        const char *context;
        const char *source;
        const char *english;
    };
    const Row rows[] = {
        {"MainVC", "请先选择线路", "Please choose a line first"},
        {"LoginVC", "登录成功", "Signed in"},
        {"AccountCodeSend", "发送成功", "Code sent"},
        {"MainVC", "网络错误,请重试", "Network error, please try again"},
        {"UserInfoModel", "已到期，请充值", "Expired, top up"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(QCoreApplication::translate(row.context, row.source), QString::fromUtf8(row.english));
    }
    // A message the client does not know (the service's own) stays as it came.
    EXPECT_EQ(QCoreApplication::translate("LoginVC", "验证码错误"), QStringLiteral("验证码错误"));
    EXPECT_EQ(Localized::string("please sign in"), QStringLiteral("Please sign in first"));
    MultiLanguageManager::shared().setLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(Localized::string("please sign in"), QStringLiteral("请先登录"));
}
