/*
 * Draws a named gallery page in a chosen language and saves it as a picture, one at a time or all
 * of them. The pages are builder functions in one table, gathered from this program's several page
 * lists; proxy pages have a renderer of their own that is asked first. A builder receives a stage,
 * puts its page over the host, and may name another widget to grab or leave a cleanup. renderPage
 * then waits, grabs, dismisses the pages and runs the cleanup. Settings and managers are shared by
 * the whole process, so what a builder leaves set can reach the pages drawn after it.
 */
#include "GalleryPages.h"
#include "GalleryPageServer.h"
#include "ProxyGalleryPages.h"

#include "AboutVC.h"
#include "AlertVC.h"
#include "AppFont.h"
#include "Colors.h"
#include "ConfigManager.h"
#include "UserDefaults.h"
#include "DefaultCrypt.h"
#include "CryptStore.h"
#include "ContentGalleryPages.h"
#include "DeploymentSettings.h"
#include "FlatButton.h"
#include "InterfaceTranslator.h"
#include "JSActionManager.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "MenuView.h"
#include "MessageBoxVC.h"
#include "Popover.h"
#include "PopoverBGView.h"
#include "PresentationHost.h"
#include "PurchaseGalleryPages.h"
#include "QRCode.h"
#include "RemoteConfigManager.h"
#include "SideMenuPanel.h"
#include "TextFieldVC.h"
#include "ViewAnimations.h"
#include "WebVC.h"
#include "ZKAboutVC.h"
#include "ZKSetting.h"
#include "ZKModeVC.h"
#include "VPNRouteListVC.h"
#include "VPNView.h"
#include "VPNAnimationView.h"
#include "UserManager.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantAnimation>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

// Keeps events flowing while it waits. Queued answers, animations and page loads in the builders
// below advance only during these calls.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

using PageServer = GalleryPageServer;

const char *kGalleryTerms =
    "Velto 服务条款（示例）\n\n一、本条款仅用于界面展示。\n二、请在使用服务前仔细阅读。\n\n"
    "Velto terms of service (sample)\n\nI. This text only shows the page.\nII. Please read it before using the service.\n";

using Stage = GalleryStage;
using Builder = GalleryBuilder;

// Runs three cases through one loop: a plain code, a code with a logo, and a text too long to
// encode. The x value is the left edge of the code; a negative one marks the case that is shown as
// a note.
QWidget *qrPanel(QWidget *parent)
{
    auto *panel = new LayerView(parent);
    panel->setLayerBackgroundColor(Qt::white);
    LayoutPin::appKitFrame(panel, QRectF(20, 20, 500, 370));
    QImage logo(64, 64, QImage::Format_ARGB32);
    logo.fill(accentOrangeColor());
    const struct
    {
        QString text;
        bool withLogo;
        qreal x;
    } codes[] = {{QStringLiteral("https://www.velto.example/download/ios"), false, 20},
                 {QStringLiteral("推广码【VELTO-2024】用Lorin！一键急速连接！"), true, 260},
                 {QString(3000, QLatin1Char('x')), false, -1}};
    for (const auto &code : codes) {
        // A null logo asks for a code without one. The third text has 3000 lower case letters,
        // more than the 2953 bytes the largest QR code can hold, so no image is expected for it.
        const QImage image = QRCode::makeImage(code.text, code.withLogo ? logo : QImage());
        if (code.x < 0) {
            auto *note = new QLabel(panel);
            note->setTextFormat(Qt::PlainText);
            note->setFont(AppFont::system(13));
            // The question mark would show that an image was made after all.
            note->setText(image.isNull() ? Localized::string("qr too long") : QStringLiteral("?"));
            note->setGeometry(20, 330, 460, 24);
            continue;
        }
        auto *view = new QLabel(panel);
        // Fast scaling does no smoothing, so the modules keep their hard edges when enlarged.
        view->setPixmap(QPixmap::fromImage(image).scaled(220, 220, Qt::KeepAspectRatio, Qt::FastTransformation));
        view->setGeometry(int(code.x), 20, 220, 220);
        auto *caption = new QLabel(panel);
        caption->setTextFormat(Qt::PlainText);
        caption->setWordWrap(true);
        caption->setFont(AppFont::system(11));
        caption->setText(code.text);
        caption->setGeometry(int(code.x), 248, 220, 60);
    }
    return panel;
}

// Chosen by the three connect-view pages. Loading withholds the route answer; disconnecting lets
// the routes arrive and then freezes the view part of the way through unwinding.
enum class ConnectLook { idle, loading, disconnecting };

// The connect view with a signed-in demo user and two routes, its requests
// answered here (the loading look never gets its answer).
void connectView(Stage &stage, ConnectLook look)
{
    ConfigModel config;
    config.is_Check = 0;
    ConfigManager::shared().setConfig(config);
    // Takes the call and gives no answer, so no ping is sent and no latency turns up in the
    // picture.
    VPNRouteListVC::setPinger([](const QString &, double, QObject *, VPNRouteListVC::Answer) {});
    VPNView::Service service;
    service.routeList = [look](QObject *context, std::function<void(const NetworkResult<VPNRouteListModel> &)> done) {
        // Returning without calling done leaves the request open, which keeps the view in its
        // loading look.
        if (look == ConnectLook::loading)
            return;
        VPNRouteListModel routes;
        for (const auto &[id, name] : {std::pair{1, "香港 01 · HK"}, std::pair{2, "东京 02 · Tokyo"}}) {
            VPNRouteItemModel route;
            route.id = id;
            route.name = QString::fromUtf8(name);
            route.flag_name = QStringLiteral("hk");
            routes.routeList.push_back(route);
        }
        // Queued, so the answer comes after routeList has returned, as a network reply would. Qt
        // drops the call if context is destroyed first. Callback and routes are captured by value
        // because this function has ended by then.
        QMetaObject::invokeMethod(context, [done, routes] {
            done(NetworkResult<VPNRouteListModel>::makeObject(routes, BaseResponse()));
        }, Qt::QueuedConnection);
    };
    service.routeInfo = [](qint64, QObject *context, std::function<void(const NetworkResult<VPNRouteInfoModel> &)> done) {
        VPNRouteInfoModel info;
        info.endpoint = QStringLiteral("198.51.100.7:51820");
        QMetaObject::invokeMethod(context, [done, info] {
            done(NetworkResult<VPNRouteInfoModel>::makeObject(info, BaseResponse()));
        }, Qt::QueuedConnection);
    };
    // Service, clock and user are all installed before the view is created, so its first request
    // and first drawing already use them.
    VPNView::setService(service);
    // A fixed clock makes the picture independent of the day it is drawn. The user's expiry below
    // is 1900000000 + 30 × 86400 = 1902592000, exactly 30 days after this moment.
    VPNView::setWallClock([] { return qint64(1'900'000'000); });
    // These statics are shared by the connect pages and last until the program ends. The directory
    // is finished before the store and the store before the user manager, so they are destroyed in
    // the opposite order and the directory goes last.
    static std::unique_ptr<CryptStore> store = [] {
        static QTemporaryDir dir;
        return std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(),
                                            UserDefaults::atPath(dir.path() + QStringLiteral("/gallery.json")), false,
                                            QStringLiteral("com.velto.gallery"));
    }();
    static UserManager users(*store);
    UserManager::setShared(&users);
    UserInfo user;
    user.phone = QStringLiteral("13800138000");
    user.expire_time = 1'900'000'000 + 30 * 86400;
    users.setUserInfo(user);
    auto *view = new VPNView(QRect(0, 0, 540, 410), stage.host);
    view->show();
    // Gives the queued route answers time to arrive before the look is adjusted.
    wait(100);
    if (look == ConnectLook::disconnecting) {
        // The duration has to be set before showDisconnecting starts the animation. No event is
        // handled between that call and the pause, so the stroke stays at the 0.65 set by hand and
        // the picture is the same on each run.
        view->connectAnimView()->animationDuration = 60;
        view->showDisconnecting(true);
        view->connectAnimView()->connectlayer()->setStrokeEnd(0.65);
        // There may be no animation running, so the pointer is checked.
        if (QVariantAnimation *unwinding = view->connectAnimView()->runningAnimation())
            unwinding->pause();
    }
    // The view goes first, while the service, clock and user it works with still exist. The rest
    // empties the shared hooks for the next page. The user manager is static and is not captured;
    // it only loses its user and its place as the shared one.
    stage.cleanup = [view] {
        delete view;
        users.setUserInfo(std::nullopt);
        UserManager::setShared(nullptr);
        VPNView::setService({});
        VPNView::setWallClock({});
        VPNRouteListVC::setPinger({});
        ConfigManager::shared().setConfig(std::nullopt);
    };
}

// Declared ahead because builders() calls it and it is defined below.
std::map<QString, Builder> ownPages();

// Gathers the page lists into one sorted table on first use and returns the same table afterwards.
// Names should be unique across the lists, since the way a clash is settled differs from list to
// list.
const std::map<QString, Builder> &builders()
{
    static const std::map<QString, Builder> pages = [] {
        std::map<QString, Builder> all = ownPages();
        // Content builders take just the host, so each is wrapped to fit the stage signature. The
        // function is copied into the wrapper because the list is a temporary that is gone after
        // the loop.
        for (const ContentGalleryPage &page : contentGalleryPages())
            all[page.name] = [build = page.build](Stage &stage) { build(stage.host); };
        // On an equal name merge keeps the entry already present, whereas the assignments before
        // and after it replace it.
        all.merge(accountGalleryPages());
        // Purchase builders return their cleanup, which the wrapper stores in the stage.
        for (const PurchaseGalleryPage &page : purchaseGalleryPages())
            all[page.name] = [build = page.build](Stage &stage) { stage.cleanup = build(stage.host); };
        return all;
    }();
    return pages;
}

// The pages built in this file. A builder that changes shared state or creates a separate window
// leaves a cleanup where that has to be undone.
std::map<QString, Builder> ownPages()
{
    return {
        {QStringLiteral("alert"),
         [](Stage &) {
             auto *box = new AlertVC(Localized::string("tips"),
                                     QStringLiteral("你好，Velto / Hello, Velto\n这是网页的 alert() 消息。"), QPixmap(),
                                     {Localized::string("cancel"), Localized::string("confirm")}, true);
             box->show(false, true);
         }},
        {QStringLiteral("share"),
         [](Stage &) { JSActionManager::shared().handle(QStringLiteral("{\"funcName\":\"share\",\"data\":\"VELTO-2024\"}")); }},
        {QStringLiteral("popover"),
         [](Stage &stage) {
             auto *popover = new Popover;
             auto *content = new PopoverBGView;
             content->resize(220, 96);
             auto *label = new QLabel(content);
             label->setText(QStringLiteral("东京 01 · Tokyo 01"));
             label->setFont(AppFont::system(13));
             label->setGeometry(16, 16, 190, 24);
             popover->setContentView(content);
             popover->show(QRect(160, 300, 40, 20), 1);
             // The popover is a window of its own, outside the host, so it must be named for the
             // grab and deleted by the cleanup.
             stage.grabTarget = popover;
             stage.cleanup = [popover] { delete popover; };
         }},
        {QStringLiteral("terms"),
         [](Stage &stage) {
             // Static, so the file outlives this builder and is still there when the page reads
             // it.
             static QTemporaryDir dir;
             const QString path = dir.path() + QStringLiteral("/terms.txt");
             QFile file(path);
             if (file.open(QIODevice::WriteOnly))
                 file.write(kGalleryTerms);
             // Closing writes out the buffered text before the setting leads the page to the file.
             file.close();
             DeploymentSettings::shared().setValues({{"terms_file", path.toStdString()}});
             (new TextFieldVC)->present();
             // Clearing the setting matters for terms-missing, which comes right after this page
             // in name order and must find no terms file.
             stage.cleanup = [] { DeploymentSettings::shared().setValues({}); };
         }},
        {QStringLiteral("terms-missing"), [](Stage &) { (new TextFieldVC)->present(); }},
        {QStringLiteral("qr"), [](Stage &stage) { qrPanel(stage.host)->show(); }},
        {QStringLiteral("animations"),
         [](Stage &stage) {
             auto *button = new FlatButton(stage.host);
             button->applyFlatStyle();
             button->setLayerBackgroundColor(actionBlueColor());
             button->setFlatTitle(QStringLiteral("⟳ 刷新 / Refresh"), Qt::white, AppFont::system(14));
             LayoutPin::appKitFrame(button, QRectF(170, 200, 200, 40));
             ViewAnimations::startRotation(button, true, 1.0);
             // The animation is started, moved to 60 ms and paused, so the picture shows the same
             // angle on each run. The shake below is held at 20 ms in the same way.
             ViewAnimations::animation(button, ViewAnimations::Kind::rotation)->setCurrentTime(60);
             ViewAnimations::pauseAnimation(button);
             auto *field = new FlatButton(stage.host);
             field->applyFlatStyle();
             field->setLayerBackgroundColor(Qt::white);
             field->setFlatTitle(QStringLiteral("shake"), Qt::black, AppFont::system(14));
             LayoutPin::appKitFrame(field, QRectF(170, 120, 200, 40));
             ViewAnimations::shake(field);
             ViewAnimations::animation(field, ViewAnimations::Kind::shake)->setCurrentTime(20);
             ViewAnimations::pauseAnimation(field);
             button->show();
             field->show();
         }},
        {QStringLiteral("web"),
         [](Stage &stage) {
             // Static, so it still answers if the page loads something after the builder has
             // returned.
             static PageServer server(QByteArrayLiteral(
                 "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velto</title></head>"
                 "<body style=\"font-family:sans-serif;margin:24px;color:#1A1C36\"><h2>Velto 网页 / Web page</h2>"
                 "<p>服务的网页在此显示。The service's pages show here.</p></body></html>"));
             DeploymentSettings::shared().setValues({{"web_hosts", {"127.0.0.1"}}, {"allow_plain_http", true}});
             auto *page = new WebVC(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
             page->setIsHideRightItem(false);
             page->forceShowBackItem = true;
             // The handlers are connected without a context object and may run after this builder
             // has returned, so they share ownership of the flag instead of referring to a local
             // variable.
             auto done = std::make_shared<bool>(false);
             QObject::connect(page, &WebVC::loadSucceeded, [done] { *done = true; });
             QObject::connect(page, &WebVC::loadFailed, [done] { *done = true; });
             page->push(stage.host);
             // Waits at most 200 × 50 ms = 10 seconds and stops at the first result. A failed load
             // also ends the wait, so the picture is then taken of the failure.
             for (int i = 0; i < 200 && !*done; ++i)
                 wait(50);
             wait(1500); // the first paint of the page
         }},
        {QStringLiteral("web-failed"),
         [](Stage &stage) {
             auto *page = new WebVC(QStringLiteral("http://127.0.0.1:9/"));
             auto done = std::make_shared<bool>(false);
             // Connected before push, so a failure reported at once is not missed. Only this
             // signal ends the wait, which otherwise runs out after 10 seconds.
             QObject::connect(page, &WebVC::loadFailed, [done] { *done = true; });
             page->push(stage.host);
             for (int i = 0; i < 200 && !*done; ++i)
                 wait(50);
         }},
        {QStringLiteral("menu"),
         [](Stage &stage) {
             ConfigModel config;
             config.is_Check = 0;
             // Set before the panel is created, so its menu is built with this config, and removed
             // again by the cleanup.
             ConfigManager::shared().setConfig(config);
             auto *panel = new SideMenuPanel;
             panel->show(false, false);
             panel->menu()->item(MenuType::NOTICE)->setShowDot(true);
             stage.cleanup = [] { ConfigManager::shared().setConfig(std::nullopt); };
         }},
        {QStringLiteral("about"), [](Stage &) { (new AboutVC)->show(false, true); }},
        {QStringLiteral("zkabout"),
         [](Stage &) {
             MyConfig config;
             config.official_website = QStringLiteral("https://www.velto.example");
             RemoteConfigManager::shared().setModelForTesting(config);
             (new ZKAboutVC)->show(false, true);
         }},
        {QStringLiteral("cache"), [](Stage &) { (new ZKSetting)->show(false, true); }},
        {QStringLiteral("mode"), [](Stage &) { (new ZKModeVC)->show(false, true); }},
        {QStringLiteral("connect-view"), [](Stage &stage) { connectView(stage, ConnectLook::idle); }},
        {QStringLiteral("connect-view-loading"), [](Stage &stage) { connectView(stage, ConnectLook::loading); }},
        {QStringLiteral("connect-view-disconnecting"),
         [](Stage &stage) { connectView(stage, ConnectLook::disconnecting); }},
        {QStringLiteral("route-popover"),
         [](Stage &stage) {
             // Latencies answered at once, as a round would show them.
             VPNRouteListVC::setPinger([](const QString &ip, double, QObject *context, VPNRouteListVC::Answer answer) {
                 // Picks the latency from the last digit of the address. The routes below end in
                 // 1, 2 and 3, so they get 38.4, 71.9 and 126.0 in that order.
                 const double ms = ip.endsWith(QLatin1Char('1')) ? 38.4 : ip.endsWith(QLatin1Char('2')) ? 71.9 : 126.0;
                 QMetaObject::invokeMethod(context, [answer, ms] { answer(ms, QString()); }, Qt::QueuedConnection);
             });
             auto *chooser = new VPNRouteListVC;
             VPNRouteListModel routes;
             const char *names[] = {"香港 01 · Hong Kong", "东京 02 · Tokyo", "新加坡 · Singapore"};
             for (int i = 0; i < 3; ++i) {
                 VPNRouteItemModel route;
                 route.id = i + 1;
                 route.name = QString::fromUtf8(names[i]);
                 route.ip = QStringLiteral("192.0.2.%1").arg(i + 1);
                 routes.routeList.push_back(route);
             }
             chooser->modelList = routes;
             // Marks the second route as the current one. The list and the choice are in place
             // before reloadItems builds the items.
             chooser->currentModel = routes.routeList[1];
             auto *popover = new Popover;
             popover->frameColor = Qt::white;
             popover->setContentView(chooser->view());
             // Shows the popover again at the same anchor whenever the chooser reports a new
             // frame. It is set before reloadItems, so a change reported by that call is not lost.
             chooser->updateFrameBlock = [popover](const QRect &) { popover->show(QRect(300, 40, 50, 17), 1); };
             chooser->reloadItems();
             popover->show(QRect(300, 40, 50, 17), 1);
             // Lets the queued latencies arrive before the picture is taken.
             wait(200);
             stage.grabTarget = popover;
             // The popover holds the chooser's view, so it is deleted before the chooser.
             stage.cleanup = [popover, chooser] {
                 delete popover;
                 delete chooser;
                 VPNRouteListVC::setPinger({});
             };
         }},

        {QStringLiteral("cache-confirm"),
         [](Stage &) {
             auto *sheet = new ZKSetting;
             // Replaced with an empty action before the sheet is shown, so this hook does nothing
             // to the running gallery.
             sheet->clearAndQuit = [] {};
             sheet->show(false, true);
             sheet->onClickClear();
         }},
    };
}

} // namespace

// The table's names come out sorted, with the proxy pages after them. renderPage accepts both
// kinds.
QStringList galleryPageNames()
{
    QStringList names;
    for (const auto &[name, builder] : builders())
        names << name;
    names << proxyGalleryPageNames();
    return names;
}

// The codes are compared exactly, including case; "zh" alone means simplified. Another code gives
// nullopt, and the caller decides what to do: renderPage falls back to simplified Chinese.
std::optional<InterfaceLanguage> galleryLanguage(const QString &code)
{
    if (code == QLatin1String("en"))
        return InterfaceLanguage::en;
    if (code == QLatin1String("zh-Hant"))
        return InterfaceLanguage::zhHant;
    if (code == QLatin1String("zh") || code == QLatin1String("zh-Hans"))
        return InterfaceLanguage::zhHans;
    return std::nullopt;
}

// Each of these must be a code galleryLanguage accepts. renderAllPages also puts the codes it is
// given into the file names.
QStringList galleryLanguages()
{
    return {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en")};
}

// Returns 0 when the picture was written, 1 when it could not be saved and 2 for an unknown name;
// proxy pages return their renderer's own result. It needs a running QApplication, since it
// creates widgets.
int renderPage(const QString &name, const QString &language, const QString &output,
               const std::function<void(QWidget *)> &inspect)
{
    // A negative result means the name is not a proxy page, and the search goes on in the table.
    if (const int proxy = renderProxyPage(name, language, output, inspect); proxy >= 0)
        return proxy;
    const auto it = builders().find(name);
    if (it == builders().end()) {
        std::fprintf(stderr, "ui-gallery: no page %s (see --list)\n", qPrintable(name));
        return 2;
    }
    // Set before the host and page are built, because pages take their texts while being built.
    InterfaceTranslator::shared().setLanguage(galleryLanguage(language).value_or(InterfaceLanguage::zhHans));
    LayerView host;
    host.resize(540, 410);
    host.setLayerBackgroundColor(pageBackgroundColor());
    // PresentationHost is given pointers to a local widget, so it has to be reset before this
    // function returns.
    PresentationHost::setMainView(&host);
    PresentationHost::setWindowContentView(&host);
    host.show();
    Stage stage;
    stage.host = &host;
    it->second(stage);
    // Time for last layouts and paints, on top of any waiting the builder did itself.
    wait(400);
    QWidget *target = stage.grabTarget ? stage.grabTarget : &host;
    // The picture is taken before inspect runs, so nothing inspect does to the widgets can appear
    // in it.
    const QImage image = target->grab().toImage();
    const bool saved = image.save(output);
    if (inspect)
        inspect(target);
    // Pages are dismissed before the cleanup, while the managers and settings they were built with
    // are still in place.
    for (BaseVC *page : BaseVC::presentedPages())
        page->dismiss(false);
    if (stage.cleanup)
        stage.cleanup();
    // Lets posted events, such as deferred deletions, run while the host still exists.
    wait(50);
    PresentationHost::reset();
    // A failed save is reported only after everything has been taken down, so the next page of a
    // full run starts the same way as after a success.
    if (!saved) {
        std::fprintf(stderr, "ui-gallery: cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("ui-gallery: wrote %s (%dx%d)\n", qPrintable(output), image.width(), image.height());
    return 0;
}

// Renders each page in each language to names such as alert-en.png. A failure does not stop the
// run: it adds one to the count, whatever the code, and the result is 1 if the count is not zero.
int renderAllPages(const QString &dir, const QStringList &languages)
{
    QDir().mkpath(dir);
    int failures = 0;
    for (const QString &name : galleryPageNames())
        for (const QString &language : languages)
            failures += renderPage(name, language, dir + QLatin1Char('/') + name + QLatin1Char('-') + language +
                                                       QStringLiteral(".png")) != 0;
    return failures == 0 ? 0 : 1;
}
