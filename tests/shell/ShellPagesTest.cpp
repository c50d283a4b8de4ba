#include "ShellFixture.h"

#include "AboutVC.h"
#include "AppDelegate.h"
#include "AppInfo.h"
#include "Colors.h"
#include "HUD.h"
#include "LayerView.h"
#include "ConfigManager.h"
#include "InterfaceTranslator.h"
#include "LocalizableTable.h"
#include "LogManager.h"
#include "MainWindow.h"
#include "Localized.h"
#include "MenuView.h"
#include "MessageBoxVC.h"
#include "RemoteConfigManager.h"
#include "RemoteConfigUi.h"
#include "SideMenuPanel.h"
#include "Store.h"
#include "UrlOpener.h"
#include "ZKAboutVC.h"
#include "ZKSetting.h"
#include "ui/RenderProbe.h"

#include <QDir>
#include <QFile>
#include <QLabel>

#include <cmath>
#include <functional>

namespace {

// The main page with the shell's side menu and the pages it leads to.
class ShellPagesGui : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        nlohmann::json values = DeploymentSettings::shared().values();
        values["web_site"] = "http://www.velto.example";
        DeploymentSettings::shared().setValues(values);
    }
    void TearDown() override
    {
        ConfigManager::shared().setConfig(std::nullopt);
        RemoteConfigManager::shared().setModelForTesting(MyConfig());
        MultiLanguageManager::shared().setLanguage(InterfaceLanguage::zhHans);
        ShellFixture::TearDown();
    }

    // No control of the main window opens the menu: it is built directly.
    SideMenuPanel *openMenu()
    {
        (new SideMenuPanel)->show(false, false);
        return topPage<SideMenuPanel>();
    }

    static QColor pixel(QWidget *w, const QPoint &at)
    {
        const QImage image = w->grab().toImage();
        return QColor(image.pixel(at * image.devicePixelRatio()));
    }

    // True when some pixel of area (in w) differs clearly from background.
    static bool hasInk(QWidget *w, const QRect &area, const QColor &background)
    {
        const QImage image = w->grab().toImage();
        const qreal dpr = image.devicePixelRatio();
        for (int y = int(area.top() * dpr); y <= int(area.bottom() * dpr); ++y)
            for (int x = int(area.left() * dpr); x <= int(area.right() * dpr); ++x) {
                const QColor c(image.pixel(x, y));
                if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) +
                        qAbs(c.blue() - background.blue()) > 150)
                    return true;
            }
        return false;
    }
};

TEST_F(ShellPagesGui, TheSideMenuFillsTheLeftOfTheWindow)
{
    ConfigModel config;
    config.is_Check = 0; // all eight rows
    ConfigManager::shared().setConfig(config);
    SideMenuPanel *panel = openMenu();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(isPresentationMaskShown()); // rows hover
    MenuView *menu = panel->menu();
    EXPECT_EQ(menu->geometry(), QRect(0, 0, SideMenuPanel::kMenuWidth, 410));
    // Every row and both links stand inside the menu, none over another.
    QList<QRect> areas;
    for (MenuItemView *item : menu->items())
        areas << item->geometry();
    areas << panel->cacheLink()->geometry() << panel->aboutLink()->geometry();
    for (int i = 0; i < areas.size(); ++i) {
        EXPECT_TRUE(menu->rect().contains(areas[i])) << i;
        for (int j = i + 1; j < areas.size(); ++j)
            EXPECT_FALSE(areas[i].intersects(areas[j])) << i << " " << j;
    }
    // A click right of the menu closes it.
    QTest::mouseClick(panel->outside(), Qt::LeftButton);
    EXPECT_FALSE(panel->isPresented());
}

TEST_F(ShellPagesGui, TheRowsFollowTheApplicationConfiguration)
{
    struct Row
    {
        const char *name;
        std::optional<qint64> isCheck;
        QList<MenuType> rows;
    };
    const QList<MenuType> all = {MenuType::VPN,      MenuType::BUY,      MenuType::MY,    MenuType::NOTICE,
                                 MenuType::QUESTION, MenuType::FEEDBACK, MenuType::SHARE, MenuType::ABOUT};
    const Row rows[] = {{"no configuration", std::nullopt, {MenuType::VPN, MenuType::MY}},
                        {"is_Check 1", 1, {MenuType::VPN, MenuType::MY}},
                        {"is_Check 0", 0, all}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.isCheck) {
            ConfigModel config;
            config.is_Check = *row.isCheck;
            ConfigManager::shared().setConfig(config);
        } else {
            ConfigManager::shared().setConfig(std::nullopt);
        }
        MenuView menu;
        menu.resize(160, 480); // room for eight rows of 46 from 62
        menu.show();
        QList<MenuType> types;
        int top = MenuView::kFirstRowTop;
        for (MenuItemView *item : menu.items()) {
            types << item->type;
            EXPECT_EQ(item->geometry(), QRect(0, top, 160, MenuView::kRowHeight));
            top += MenuView::kRowHeight;
        }
        EXPECT_EQ(types, row.rows);
        EXPECT_EQ(menu.currentItem()->type, MenuType::VPN);
    }
}

TEST_F(ShellPagesGui, ClickingARowSelectsItOnceAndMovesTheMark)
{
    MenuView menu;
    menu.resize(160, 410);
    menu.show();
    QList<MenuType> reported;
    menu.itemDidClickBlock = [&](MenuType type) { reported << type; };
    MenuItemView *vpn = menu.item(MenuType::VPN);
    MenuItemView *my = menu.item(MenuType::MY);
    QTest::mouseClick(my, Qt::LeftButton);
    EXPECT_EQ(reported, QList<MenuType>{MenuType::MY});
    EXPECT_TRUE(my->isSelect);
    EXPECT_FALSE(vpn->isSelect);
    EXPECT_EQ(my->backgroundColor(), MenuItemView::hoverColor());
    EXPECT_EQ(vpn->backgroundColor().alpha(), 0);
    EXPECT_EQ(menu.markView()->geometry().left(), my->geometry().left());
    EXPECT_EQ(menu.markView()->geometry().center().y(), my->geometry().center().y());
    QTest::mouseClick(my, Qt::LeftButton); // again: nothing
    EXPECT_EQ(reported.size(), 1);
    // A row that is not shown changes nothing.
    menu.select(menu.item(MenuType::ABOUT));
    EXPECT_EQ(menu.currentItem(), my);
}

TEST_F(ShellPagesGui, HoverColoursARowUnlessAPageIsUp)
{
    MenuView menu;
    menu.resize(160, 410);
    menu.show();
    MenuItemView *my = menu.item(MenuType::MY);
    auto enter = [&] {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(my, &event);
    };
    auto leave = [&] {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(my, &event);
    };
    enter();
    EXPECT_EQ(my->backgroundColor(), MenuItemView::hoverColor());
    leave();
    EXPECT_EQ(my->backgroundColor().alpha(), 0);
    // The selected row keeps its colour when the pointer leaves.
    leave();
    EXPECT_EQ(menu.item(MenuType::VPN)->backgroundColor(), MenuItemView::hoverColor());
    auto *box = new MessageBoxVC;
    box->show(false, true);
    enter();
    EXPECT_EQ(my->backgroundColor().alpha(), 0);
    box->dismiss(false);
}

TEST_F(ShellPagesGui, TheNoticeDotFollowsTheNotice)
{
    MenuView menu;
    MenuItemView *notice = menu.item(MenuType::NOTICE);
    NotificationCenter::defaultCenter().post(QStringLiteral("notice"), true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notice->isShowDot());
    NotificationCenter::defaultCenter().post(QStringLiteral("notice"), QStringLiteral("yes")); // no Boolean
    QCoreApplication::processEvents();
    EXPECT_TRUE(notice->isShowDot());
    NotificationCenter::defaultCenter().post(QStringLiteral("notice"), false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice->isShowDot());
}

TEST_F(ShellPagesGui, RowTitlesReadOnTheMenuInEveryLanguage)
{
    ConfigModel config;
    config.is_Check = 0;
    ConfigManager::shared().setConfig(config);
    struct Row
    {
        InterfaceLanguage language;
        const char *about;
    };
    for (const Row &row : {Row{InterfaceLanguage::zhHans, "关于"}, Row{InterfaceLanguage::zhHant, "關於"},
                           Row{InterfaceLanguage::en, "About"}}) {
        const InterfaceLanguage language = row.language;
        SCOPED_TRACE(rawValue(language).toStdString());
        MultiLanguageManager::shared().setLanguage(language);
        MenuView menu;
        menu.resize(160, 410);
        menu.show();
        EXPECT_EQ(menu.item(MenuType::ABOUT)->title(), QString::fromUtf8(row.about));
        for (MenuItemView *item : menu.items()) {
            SCOPED_TRACE(item->title().toStdString());
            QLabel *title = item->titleLab();
            // The whole title fits, and it is drawn in a colour that shows on the row.
            EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
            const QRect inMenu(item->mapTo(&menu, title->geometry().topLeft()), title->size());
            const QColor background = item->isSelect ? MenuItemView::hoverColor() : MenuView::backgroundColor();
            EXPECT_TRUE(hasInk(&menu, inMenu, background));
        }
    }
}

TEST_F(ShellPagesGui, TheAboutRowOpensTheAboutPage)
{
    ConfigModel config;
    config.is_Check = 0;
    ConfigManager::shared().setConfig(config);
    SideMenuPanel *panel = openMenu();
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel->menu()->item(MenuType::ABOUT), Qt::LeftButton);
    EXPECT_FALSE(panel->isPresented());
    auto *about = topPage<AboutVC>();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->view()->size(), QSize(375, 360));
    EXPECT_EQ(about->versionLine()->text(), QStringLiteral("版本：V") + AppInfo::shortVersion());
    click(about->closeButton());
    EXPECT_FALSE(about->isPresented());
}

TEST_F(ShellPagesGui, TheAboutPageShowsEverythingReadably)
{
    for (InterfaceLanguage language : {InterfaceLanguage::zhHans, InterfaceLanguage::zhHant, InterfaceLanguage::en}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        MultiLanguageManager::shared().setLanguage(language);
        auto *about = new AboutVC;
        about->show(false, true);
        QWidget *root = about->view();
        const QRect bounds = root->rect();
        for (QWidget *w : {static_cast<QWidget *>(about->logo()), static_cast<QWidget *>(about->versionLine()),
                           static_cast<QWidget *>(about->websiteLink()), static_cast<QWidget *>(about->iosCode()),
                           static_cast<QWidget *>(about->androidCode()), static_cast<QWidget *>(about->iosCaption()),
                           static_cast<QWidget *>(about->androidCaption())})
            EXPECT_TRUE(bounds.contains(w->geometry())) << w->objectName().toStdString();
        // The captions and the version line are not white on the white page.
        for (FlatButton *b : {about->iosCaption(), about->androidCaption(), about->versionLine()}) {
            EXPECT_NE(b->flatTitleColor(), QColor(Qt::white));
            EXPECT_TRUE(hasInk(root, b->geometry(), Qt::white)) << b->text().toStdString();
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << b->text().toStdString();
        }
        // The QR codes are real codes, not blank squares.
        EXPECT_FALSE(about->iosCode()->pixmap().isNull());
        EXPECT_TRUE(hasInk(root, about->iosCode()->geometry(), Qt::white));
        // The link is exactly its text plus 5, centred.
        QLabel *link = about->websiteLink();
        const QString plain = Localized::string("Official") + QStringLiteral("：") + AboutVC::siteAddress();
        EXPECT_EQ(link->width(), int(std::ceil(link->fontMetrics().horizontalAdvance(plain))) + 5);
        EXPECT_LE(qAbs(link->geometry().center().x() - root->width() / 2), 1);
        about->dismiss(false);
    }
}

// The address stays on the page whatever its length: the development
// service's, a long one, in every language.
TEST_F(ShellPagesGui, TheAboutPageKeepsItsAddressOnThePage)
{
    for (const char *site : {"http://www.velto.example", "http://127.0.0.1:41234/files/web",
                             "https://www.velto-accelerator-service.example/about/official/site/zh-cn/index"}) {
        nlohmann::json values = DeploymentSettings::shared().values();
        values["web_site"] = site;
        DeploymentSettings::shared().setValues(values);
        for (InterfaceLanguage language : {InterfaceLanguage::zhHans, InterfaceLanguage::zhHant, InterfaceLanguage::en}) {
            SCOPED_TRACE(std::string(site) + " " + rawValue(language).toStdString());
            MultiLanguageManager::shared().setLanguage(language);
            auto *about = new AboutVC;
            about->show(false, true);
            QWidget *root = about->view();
            QLabel *link = about->websiteLink();
            EXPECT_GE(link->x(), 16);
            EXPECT_LE(link->geometry().right(), root->width() - 16);
            EXPECT_GE(link->height(), link->heightForWidth(link->width()));
            EXPECT_LE(link->geometry().bottom(), root->height() / 2 - 50);
            EXPECT_GT(link->geometry().top(), about->versionLine()->geometry().bottom());
            // The whole address is drawn: the ink of its last characters is on the page.
            EXPECT_TRUE(hasInk(root, QRect(link->geometry().left(), link->geometry().top(), 8, link->height()),
                               Qt::white));
            const QList<renderprobe::Misfit> misfits = renderprobe::clippedTexts(root);
            EXPECT_TRUE(misfits.isEmpty()) << renderprobe::join(misfits).toStdString();
            about->dismiss(false);
        }
    }
}

TEST_F(ShellPagesGui, TheWebsiteLinkOpensTheSiteAddress)
{
    AboutVC about(page.get());
    about.show(false, true);
    about.websiteItemDidClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://www.velto.example")));
    // Only the address is a link.
    EXPECT_TRUE(about.websiteLink()->text().contains(QStringLiteral("<a href=\"http://www.velto.example\"")));
    EXPECT_FALSE(about.websiteLink()->text().startsWith(QStringLiteral("<a")));
}

TEST_F(ShellPagesGui, TheSecondAboutPageOpensItsThreeAddresses)
{
    MyConfig config;
    config.official_website = QStringLiteral("https://www.velto.example/");
    RemoteConfigManager::shared().setModelForTesting(config);
    SideMenuPanel *panel = openMenu();
    ASSERT_NE(panel, nullptr);
    click(panel->aboutLink());
    auto *about = topPage<ZKAboutVC>();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->view()->size(), QSize(540, 410));
    EXPECT_EQ(about->brandLabel()->text(), QStringLiteral("Zekora"));
    EXPECT_EQ(about->versionLabel()->text(), QStringLiteral("版本信息 v") + AppInfo::shortVersion());
    EXPECT_EQ(about->siteAddressLabel()->text(), QStringLiteral("https://www.velto.example/"));
    click(about->siteArea());
    click(about->agreementArea());
    click(about->privacyArea());
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://www.velto.example/")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("https://www.velto.example/service.html")));
    EXPECT_EQ(opened[2], QUrl(QStringLiteral("https://www.velto.example/policy.html")));
    click(about->backButton());
    EXPECT_FALSE(about->isPresented());
}

TEST_F(ShellPagesGui, WithoutASiteAddressTheSiteRowSaysItCannotOpen)
{
    auto *about = new ZKAboutVC;
    about->show(false, true);
    EXPECT_EQ(about->siteAddressLabel()->text(), QString());
    click(about->siteArea());
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(hudTexts(), QStringList{QCoreApplication::translate("UrlOpener", "无法打开此地址")});
}

// Where no browser takes a web address, every page says so, as the main
// window does, instead of calling the address unopenable.
TEST_F(ShellPagesGui, EveryOpenerSaysWhenNoBrowserTookTheAddress)
{
    MyConfig config;
    config.official_website = QStringLiteral("https://www.velto.example/");
    config.buysite = QStringLiteral("https://www.velto.example/buy");
    RemoteConfigManager::shared().setModelForTesting(config);
    ConfigModel appConfig;
    appConfig.is_Check = 0;
    ConfigManager::shared().setConfig(appConfig);
    UrlOpener::setOpenerForTesting([this](const QUrl &url) {
        opened.push_back(url);
        return false;
    });
    const QString noBrowser = QCoreApplication::translate("UrlOpener", "未找到浏览器，无法打开网页");
    const std::vector<std::pair<const char *, std::function<void()>>> openers = {
        {"about page link", [] {
             auto *about = new AboutVC;
             about->show(false, true);
             about->websiteItemDidClick();
         }},
        {"second about page, site row", [this] {
             auto *about = new ZKAboutVC;
             about->show(false, true);
             click(about->siteArea());
         }},
        {"second about page, agreement row", [this] {
             auto *about = new ZKAboutVC;
             about->show(false, true);
             click(about->agreementArea());
         }},
        {"side menu, purchase row", [this] {
             SideMenuPanel *panel = openMenu();
             QTest::mouseClick(panel->menu()->item(MenuType::BUY), Qt::LeftButton);
         }},
    };
    for (const auto &[name, run] : openers) {
        SCOPED_TRACE(name);
        opened.clear();
        run();
        EXPECT_EQ(opened.size(), 1u);
        EXPECT_TRUE(hudTexts().contains(noBrowser)) << hudTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(hudTexts().contains(QCoreApplication::translate("UrlOpener", "无法打开此地址")));
        for (BaseVC *presented : BaseVC::presentedPages())
            presented->dismiss(false);
        for (HUD *hud : page->view()->findChildren<HUD *>())
            hud->end();
        settle();
    }
}

TEST_F(ShellPagesGui, TheDarkPagesKeepEveryControlInsideTheWindow)
{
    for (InterfaceLanguage language : {InterfaceLanguage::zhHans, InterfaceLanguage::zhHant, InterfaceLanguage::en}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        MultiLanguageManager::shared().setLanguage(language);
        auto *about = new ZKAboutVC;
        about->show(false, true);
        auto *sheet = new ZKSetting;
        sheet->show(false, true);
        const QRect window(0, 0, 540, 410);
        auto inWindow = [&](QWidget *w) {
            return window.contains(QRect(w->mapTo(page->view(), QPoint(0, 0)), w->size()));
        };
        for (QWidget *w : {static_cast<QWidget *>(about->backButton()), static_cast<QWidget *>(about->box()),
                           static_cast<QWidget *>(about->siteArea()), static_cast<QWidget *>(about->privacyArea()),
                           static_cast<QWidget *>(sheet->backButton()), static_cast<QWidget *>(sheet->clearButton())})
            EXPECT_TRUE(inWindow(w)) << w->objectName().toStdString();
        for (FlatButton *b : {about->agreementTitle(), about->privacyTitle(), about->siteTitle(), sheet->clearButton()})
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << b->text().toStdString();
        EXPECT_TRUE(hasInk(sheet->view(), sheet->clearButton()->geometry(), actionBlueColor()));
        sheet->dismiss(false);
        about->dismiss(false);
    }
}

TEST_F(ShellPagesGui, TheCacheSheetAsksFirstAndLeavesThroughTheQuitPath)
{
    SideMenuPanel *panel = openMenu();
    ASSERT_NE(panel, nullptr);
    click(panel->cacheLink());
    auto *sheet = topPage<ZKSetting>();
    ASSERT_NE(sheet, nullptr);
    int quits = 0;
    std::vector<std::function<void(bool)>> clearings;
    sheet->clearData = [&](std::function<void(bool)> done) { clearings.push_back(std::move(done)); };
    sheet->clearAndQuit = [&] { ++quits; };
    EXPECT_EQ(sheet->clearButton()->text(), QStringLiteral("清理所有缓存"));

    // Cancel: nothing happens.
    click(sheet->clearButton());
    auto *box = topPage<MessageBoxVC>();
    ASSERT_NE(box, nullptr);
    click(box->cancelButton());
    time->advance(ZKSetting::kQuitDelayMs * 2);
    EXPECT_TRUE(clearings.empty());
    EXPECT_EQ(quits, 0);

    // Confirmed: nothing is claimed until the clearing is done.
    click(sheet->clearButton());
    box = topPage<MessageBoxVC>();
    ASSERT_NE(box, nullptr);
    click(box->ensureButton());
    ASSERT_EQ(clearings.size(), 1u);
    EXPECT_TRUE(hudTexts().isEmpty());
    time->advance(ZKSetting::kQuitDelayMs * 2);
    EXPECT_EQ(quits, 0);
    clearings[0](true);
    EXPECT_EQ(hudTexts(), QStringList{QStringLiteral("清理成功,请重新启动程序")});
    time->advance(ZKSetting::kQuitDelayMs - 1);
    EXPECT_EQ(quits, 0);
    time->advance(1);
    EXPECT_EQ(quits, 1);
}

TEST_F(ShellPagesGui, AClearingThatFailsSaysSoAndTheProgramStays)
{
    auto *sheet = new ZKSetting;
    sheet->show(false, true);
    int quits = 0;
    sheet->clearData = [](std::function<void(bool)> done) { done(false); };
    sheet->clearAndQuit = [&] { ++quits; };
    click(sheet->clearButton());
    click(topPage<MessageBoxVC>()->ensureButton());
    EXPECT_EQ(hudTexts(), QStringList{QStringLiteral("清理失败,请重试")});
    time->advance(ZKSetting::kQuitDelayMs * 2);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(sheet->isPresented());
    EXPECT_TRUE(sheet->clearButton()->isEnabled());
}

TEST_F(ShellPagesGui, TheDarkPanelOfTheCacheSheetSwallowsClicks)
{
    auto *sheet = new ZKSetting;
    sheet->show(false, true);
    int quits = 0;
    sheet->clearAndQuit = [&] { ++quits; };
    click(sheet->backView());
    EXPECT_TRUE(sheet->isPresented());
    EXPECT_EQ(BaseVC::presentedPages().size(), 1);
    click(sheet->backButton());
    EXPECT_FALSE(sheet->isPresented());
}

// The sheet with the application's own way out: the tunnel is stopped and
// waited for, then the store is cleared and the program ends.
class CacheSheetQuitGui : public ShellPagesGui
{
protected:
    void SetUp() override
    {
        ShellPagesGui::SetUp();
        page.reset();
        PresentationHost::reset();
        delegate = std::make_unique<AppDelegate>();
        delegate->setRunsStartUpRequests(false);
        delegate->setExitFunction([this](int code) { exits.push_back(code); });
        delegate->initApp();
    }
    void TearDown() override
    {
        for (BaseVC *presented : BaseVC::presentedPages())
            presented->dismiss(false);
        settle();
        delegate.reset();
        // The delegate's main page outlives it (its view went with the
        // window) and would still answer sign-ins in later cases.
        delete mainVC();
        RemoteConfigUi::setShared(nullptr);
        ShellPagesGui::TearDown();
    }
    // The texts of the HUDs showing in the main window.
    QStringList windowHudTexts() const
    {
        QStringList texts;
        for (HUD *hud : delegate->window()->findChildren<HUD *>())
            if (hud->isShowing())
                texts << hud->message();
        return texts;
    }

    std::unique_ptr<AppDelegate> delegate;
    std::vector<int> exits;
};

TEST_F(CacheSheetQuitGui, ClearingStopsTheTunnelBeforeTheStoreGoes)
{
    CryptStore &processStore = Store::shared().cryptStore();
    processStore.setString(QStringLiteral("kept"), QStringLiteral("cacheSheetKey"));
    // The cached game lists, an archive and a route file go too; the logs stay.
    const QString caches = FileHelper::cachesPath(QString());
    ASSERT_FALSE(caches.isEmpty());
    QDir().mkpath(caches + QStringLiteral("/qv"));
    const QStringList cached = {QStringLiteral("games.json"), QStringLiteral("game_zones.json"),
                                QStringLiteral("gameList1700000000.zip"), QStringLiteral("gameZoneList1700000000.zip"),
                                QStringLiteral("route0123456789abcdef0123456789abcdef.txt")};
    for (const QString &name : cached + QStringList{QStringLiteral("qv/kept.log")}) {
        QFile f(caches + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.write("x");
    }
    tunnel->status = VPNStatus::on;
    auto *sheet = new ZKSetting;
    sheet->show(false, true);
    click(sheet->clearButton());
    click(topPage<MessageBoxVC>()->ensureButton());
    time->advance(ZKSetting::kQuitDelayMs);
    EXPECT_EQ(tunnel->stops, 1);
    // The tunnel is still up: nothing is cleared and no success is claimed.
    EXPECT_EQ(processStore.string(QStringLiteral("cacheSheetKey")), QStringLiteral("kept"));
    EXPECT_FALSE(windowHudTexts().contains(QStringLiteral("清理成功,请重新启动程序")));
    EXPECT_TRUE(exits.empty());
    tunnel->set(VPNStatus::off);
    EXPECT_EQ(processStore.string(QStringLiteral("cacheSheetKey")), QString());
    for (const QString &name : cached)
        EXPECT_FALSE(QFile::exists(caches + QLatin1Char('/') + name)) << name.toStdString();
    EXPECT_TRUE(QFile::exists(caches + QStringLiteral("/qv/kept.log")));
    EXPECT_TRUE(windowHudTexts().contains(QStringLiteral("清理成功,请重新启动程序")));
    EXPECT_TRUE(exits.empty());
    time->advance(ZKSetting::kQuitDelayMs);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(CacheSheetQuitGui, ATunnelThatDoesNotStopClearsNothing)
{
    CryptStore &processStore = Store::shared().cryptStore();
    processStore.setString(QStringLiteral("kept"), QStringLiteral("cacheSheetKey"));
    tunnel->status = VPNStatus::on;
    auto *sheet = new ZKSetting;
    sheet->show(false, true);
    click(sheet->clearButton());
    click(topPage<MessageBoxVC>()->ensureButton());
    time->advance(AppDelegate::kTunnelStopWaitMs);
    EXPECT_EQ(processStore.string(QStringLiteral("cacheSheetKey")), QStringLiteral("kept"));
    EXPECT_TRUE(windowHudTexts().contains(QStringLiteral("清理失败,请重试")));
    time->advance(ZKSetting::kQuitDelayMs * 2);
    EXPECT_TRUE(exits.empty());
}

} // namespace
