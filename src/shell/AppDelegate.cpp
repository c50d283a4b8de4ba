#include "AppDelegate.h"

#include "ImportConfirmDialog.h"
#include "ProxyLeftovers.h"
#include "ProxyMenuActions.h"
#include "UserNotice.h"

#include "ServiceHosts.h"
#include "SystemVPN.h"
#include "VPN.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>

#include <utility>

#include "AppFont.h"
#include "BaseVC.h"
#include "CodeLoginVC.h"
#include "HBManager.h"
#include "HelpManager.h"
#include "ImageAssets.h"
#include "InterfaceTranslator.h"
#include "LaunchAtLoginController.h"
#include "LayoutPin.h"
#include "LineChoiceHost.h"
#include "LineManager.h"
#include "LogManager.h"
#include "LoginGuard.h"
#include "AccountLinksSetup.h"
#include "LoginManager.h"
#include "MainVC.h"
#include "MainWindow.h"
#include "MultiLanguageManager.h"
#include "base/NotificationCenter.h"
#include "PresentationHost.h"
#include "QVCrypter.h"
#include "ReachabilityManager.h"
#include "RemoteConfigManager.h"
#include "SettingVC.h"
#include "ShellRemoteConfigUi.h"
#include "StartUpRequests.h"
#include "StartupGate.h"
#include "StartupTrace.h"
#include "Store.h"
#include "TunnelControl.h"
#include "Localized.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "AppDelegate";
} // namespace

namespace {

AppDelegate *g_delegate = nullptr;

// How long the window may take to be on screen before what waits for it runs anyway.
constexpr int kWindowShownFallbackMs = 1000;


QIcon statusIcon()
{
    const QPixmap image = ImageAssets::named(QStringLiteral("zkMenu"));
    if (image.isNull())
        return QIcon();
    QIcon icon(image);
    icon.setIsMask(true); // a template image: the desktop may recolour it
    return icon;
}

} // namespace

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    m_launchAtLoginController = new LaunchAtLoginController(QString(), QString(), this);
    m_exit = [](int code) { QCoreApplication::exit(code); };
    if (!g_delegate)
        g_delegate = this;
}

AppDelegate::~AppDelegate()
{
    StartupGate::open();
    // The proxy client's notices went to this delegate's status item.
    UserNotice::setPresenter({});
    if (m_tunnelObserver)
        NotificationCenter::defaultCenter().removeObserver(m_tunnelObserver);
    if (m_clearObserver)
        NotificationCenter::defaultCenter().removeObserver(m_clearObserver);
    // Pages and HUDs have nowhere to go once the window is gone.
    for (BaseVC *page : BaseVC::presentedPages())
        page->dismiss(false);
    PresentationHost::reset();
    if (&LineChoiceHost::shared() == static_cast<LineChoiceHost *>(mainVC()))
        LineChoiceHost::setShared(nullptr);
    if (m_window)
        delete m_window.data();
    if (g_delegate == this)
        g_delegate = nullptr;
}

AppDelegate *AppDelegate::shared()
{
    return g_delegate;
}

void AppDelegate::applyLightAppearance()
{
    QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!style)
        return;
    QApplication::setStyle(style);
    QApplication::setPalette(style->standardPalette());
    QApplication::setFont(AppFont::system(13));
}

void AppDelegate::applicationDidFinishLaunching()
{
    initApp();
}

void AppDelegate::initApp()
{
    installServices();
    StartupTrace::mark("services-installed");
    // Background work that loads large libraries waits for the window.
    StartupGate::close();
    // The connection controller (key pair, helper install) in the background.
    TunnelControl::shared().createInBackground();
    createStatusItem();
    // The proxy client's notices (also those of the start's clean-up) go to the status item.
    UserNotice::setPresenter([this](const QString &title, const QString &subtitle, const QString &text) {
        if (m_statusItem)
            m_statusItem->showMessage(title, subtitle.isEmpty() ? text : subtitle + QLatin1Char('\n') + text);
    });
    StartupTrace::mark("status-item");
    startWindows();
}

void AppDelegate::installServices()
{
    const QPointer<AppDelegate> self(this);
    RemoteConfigUi::setShared(std::make_shared<ShellRemoteConfigUi>([self] {
        if (self)
            QMetaObject::invokeMethod(self, [self] { self->terminate(0); }, Qt::QueuedConnection);
    }));
    LoginGuard::setNetworkProbe([] {
        const auto monitor = ReachabilityManager::shared().reachability();
        return !monitor || monitor->isReachable();
    });
    // The pages that need a signed-in user ask the session, and sign in on
    // the code sign-in page, as the main page's actions do.
    LoginGuard::setUserProbe([] { return LoginManager::shared().isSignedIn(); });
    LoginGuard::setLoginPageFactory([]() -> BaseVC * { return new CodeLoginVC; });
    registerAccountLinks();
    LineManager::shared().setServices(LineManager::Services{
        [] { return LoginManager::shared().model().member_id; },
        [] { LoginManager::shared().fetchServerTime([] {}, [](const QString &) {}); },
        [] { return RemoteConfigManager::shared().areaPingParameter().value_or(QStringLiteral("W10=")); },
    });
    // The service's web pages get the signed-in member's id.
    setWebMemberIdSource([] { return LoginManager::shared().model().member_id; });
    HBManager::shared().setPingTimeSource([] { return RemoteConfigManager::shared().heartbeatInterval(); });
    // Sign-out asks the system VPN manager to stop its tunnel.
    SystemVPN::setStopTunnelHandler([] { VPN::shared().vpnManager().stopVPNTunnel(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

void AppDelegate::createStatusItem()
{
    buildStatusMenu();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        logInfo({QStringLiteral("no system tray: the client runs with its window alone")});
        return;
    }
    m_statusItem = new QSystemTrayIcon(statusIcon(), this);
    m_statusItem->setToolTip(QStringLiteral("Velto"));
    m_statusItem->setContextMenu(m_statusMenu);
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            onClickStatus();
    });
    m_statusItem->show();
}

void AppDelegate::buildStatusMenu()
{
    m_statusMenu = new QMenu;
    m_statusMenu->setObjectName(QStringLiteral("statusMenu"));
    connect(this, &QObject::destroyed, m_statusMenu, &QObject::deleteLater);

    m_showAction = m_statusMenu->addAction(QString(), this, &AppDelegate::applicationShouldHandleReopen);
    m_settingsAction = m_statusMenu->addAction(QString(), this, &AppDelegate::showSettings);
    m_settingsAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));

    m_languageMenu = m_statusMenu->addMenu(QString());
    m_languageGroup = new QActionGroup(m_languageMenu);
    m_languageGroup->setExclusive(true);
    const InterfaceLanguage stored = MultiLanguageManager::shared().storedChoice();
    for (InterfaceLanguage language :
         {InterfaceLanguage::none, InterfaceLanguage::zhHans, InterfaceLanguage::zhHant, InterfaceLanguage::en}) {
        QAction *action = m_languageMenu->addAction(QString());
        action->setCheckable(true);
        action->setChecked(language == stored);
        action->setData(rawValue(language));
        m_languageGroup->addAction(action);
        connect(action, &QAction::triggered, this, [language] { MultiLanguageManager::shared().setLanguage(language); });
    }

    m_launchAtLoginAction = m_statusMenu->addAction(QString());
    m_launchAtLoginAction->setCheckable(true);
    m_launchAtLoginAction->setChecked(m_launchAtLoginController->launchAtLogin());
    connect(m_launchAtLoginAction, &QAction::triggered, this, [this] {
        m_launchAtLoginController->setLaunchAtLogin(!m_launchAtLoginController->launchAtLogin());
        m_launchAtLoginAction->setChecked(m_launchAtLoginController->launchAtLogin());
    });
    connect(m_launchAtLoginController, &LaunchAtLoginController::launchAtLoginChanged, this,
            [this] { m_launchAtLoginAction->setChecked(m_launchAtLoginController->launchAtLogin()); });

    m_statusMenu->addSeparator();
    m_quitAction = m_statusMenu->addAction(QString(), this, [this] { terminate(0); });
    m_quitAction->setShortcut(QKeySequence::Quit);

    connect(&MultiLanguageManager::shared(), &MultiLanguageManager::languageChanged, this,
            &AppDelegate::retranslateMenu);
    retranslateMenu();
}

void AppDelegate::retranslateMenu()
{
    m_showAction->setText(Localized::text(kTexts, "显示主窗口"));
    m_settingsAction->setText(Localized::text(kTexts, "设置"));
    m_languageMenu->setTitle(Localized::text(kTexts, "语言"));
    const QList<QAction *> languages = m_languageGroup->actions();
    const QString names[] = {Localized::text(kTexts, "跟随系统"), QStringLiteral("简体中文"), QStringLiteral("繁體中文"),
                             QStringLiteral("English")};
    const QString stored = rawValue(MultiLanguageManager::shared().storedChoice());
    for (int i = 0; i < languages.size() && i < 4; ++i) {
        languages[i]->setText(names[i]);
        languages[i]->setChecked(languages[i]->data().toString() == stored);
    }
    m_launchAtLoginAction->setText(Localized::text(kTexts, "开机启动"));
    m_quitAction->setText(Localized::text(kTexts, "退出"));
    if (m_window)
        m_window->setWindowTitle(Localized::text(kTexts, "Velto 加速器"));
}

void AppDelegate::startWindows()
{
    systemLog(QStringLiteral("startWindows start"));
    m_window = new MainWindow;
    connect(m_window, &MainWindow::closeRequested, this, &AppDelegate::windowCloseRequested);
    connect(m_window, &MainWindow::firstExposed, this, [this] {
        StartupTrace::mark("window-shown");
        logInfo({QStringLiteral("main window shown")});
        // After the window's first paint.
        QMetaObject::invokeMethod(this, &AppDelegate::windowShown, Qt::QueuedConnection);
    });
    // A window that is not put on screen (another desktop) gets its icon all the same.
    QTimer::singleShot(kWindowShownFallbackMs, this, &AppDelegate::windowShown);
    m_window->addAction(m_settingsAction);
    m_window->addAction(m_quitAction);

    StartupTrace::mark("window-created");
    MainVC *page = mainVC();
    StartupTrace::mark("page-created");
    QWidget *content = m_window->contentView();
    QWidget *pageView = page->view();
    StartupTrace::mark("page-loaded");
    pageView->setParent(content);
    LayoutPin::fill(pageView);
    pageView->show();
    pageView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pageView, &QWidget::customContextMenuRequested, this,
            [this, pageView](const QPoint &pos) { m_statusMenu->popup(pageView->mapToGlobal(pos)); });
    connect(page, &MainVC::clearDataRequested, this, &AppDelegate::clearDataAndTerminate);

    // The page's view lives in the window; once the window is gone there is
    // no host (a late caller must not build a new view).
    PresentationHost::setMainViewProvider([]() -> QWidget * {
        MainVC *main = mainVC();
        return main->isViewLoaded() ? main->view() : nullptr;
    });
    PresentationHost::setWindowContentProvider([this]() -> QWidget * {
        return m_window ? m_window->contentView() : nullptr;
    });
    // The page is the lines subsystem's main window: it gets the choice
    // remembered from the last run.
    LineChoiceHost::setShared(page);
    LineManager::shared().restoreChoice();

    retranslateMenu();
    StartupTrace::mark("page-built");
    systemLog(QStringLiteral("appStart start"));
    m_window->show();
    StartupTrace::mark("window-show-called");
    if (m_runsStartUpRequests)
        startUpRequests();
}

void AppDelegate::windowShown()
{
    if (m_windowShown || !m_window)
        return;
    m_windowShown = true;
    StartupGate::open();
    m_window->setWindowIcon(statusIcon());
    // A client that was killed may have left the proxy client's local proxies
    // running and the desktop's proxy pointing at them.
    ProxyLeftovers::cleanUpInBackground();
    // The parts of the main page that nothing shows (they catch up with
    // whatever the service answered before).
    mainVC()->buildUnshownParts();
    if (m_runsStartUpRequests) {
        watchNetworkForFailover();
        // The reply cipher (its crypto module and keys) is made off the main
        // thread, which would otherwise make it with the first reply.
        QThreadPool::globalInstance()->start([] { QVCrypter::sharedCrypter(); });
    }
}

void AppDelegate::onClickStatus()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
}

bool AppDelegate::applicationShouldHandleReopen()
{
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    return true;
}

void AppDelegate::showSettings()
{
    applicationShouldHandleReopen();
    auto *page = new SettingVC;
    page->show(false, true);
}

void AppDelegate::windowCloseRequested()
{
    if (m_statusItem && m_statusItem->isVisible()) {
        // The status item and a second start bring the same window back.
        m_window->hide();
        return;
    }
    // Without a status item the window is the only way back: closing it ends
    // the program (through the normal way out).
    terminate(0);
}

ProxyMenuActions *AppDelegate::proxyMenu()
{
    if (!m_proxyMenu) {
        m_proxyMenu = new ProxyMenuActions(this);
        m_proxyMenu->launchAtLogin = [this] { return m_launchAtLoginController->launchAtLogin(); };
        m_proxyMenu->setLaunchAtLogin = [this](bool on) { m_launchAtLoginController->setLaunchAtLogin(on); };
        // The proxy menu's refreshers draw its state on the status item.
        m_proxyMenu->statusItem = m_statusItem;
        m_proxyMenu->refreshMainMenu();
        // Links from outside are shown for confirmation.
        ImportConfirmDialog::install();
    }
    return m_proxyMenu;
}

void AppDelegate::clearDataAndTerminate()
{
    m_clearData = true;
    terminate(0);
}

void AppDelegate::clearLocalData(std::function<void(bool cleared)> done)
{
    if (m_clearDone) {
        // One clearing at a time; a second request learns nothing new.
        if (done)
            done(false);
        return;
    }
    m_clearDone = done ? std::move(done) : [](bool) {};
    logInfo({QStringLiteral("clearing the local data")});
    TunnelControl &tunnel = TunnelControl::shared();
    tunnel.stop();
    auto finish = [this](bool tunnelOff) {
        if (m_clearObserver) {
            NotificationCenter::defaultCenter().removeObserver(m_clearObserver);
            m_clearObserver = 0;
        }
        if (m_clearDeadline) {
            TimeSource::current().cancel(m_clearDeadline);
            m_clearDeadline = 0;
        }
        bool cleared = false;
        if (tunnelOff)
            cleared = clearStoredData();
        else
            logInfo({QStringLiteral("the tunnel did not stop in time; nothing was cleared")});
        auto done = std::exchange(m_clearDone, {});
        done(cleared);
    };
    if (tunnel.vpnStatus() == VPNStatus::off) {
        finish(true);
        return;
    }
    m_clearObserver = NotificationCenter::defaultCenter().addObserver(
        HelpManager::serviceVPNStatusNotification(), this, [finish](const Notification &) {
            if (TunnelControl::shared().vpnStatus() == VPNStatus::off)
                finish(true);
        });
    m_clearDeadline = TimeSource::current().schedule(m_tunnelStopWaitMs, this, [this, finish] {
        m_clearDeadline = 0;
        finish(false);
    });
}

bool AppDelegate::clearStoredData()
{
    bool ok = Store::shared().cryptStore().removeAll();
    // The cached lists and files the store's records pointed at: the game
    // lists, their archives and the route files (never the log folder).
    const QString caches = FileHelper::cachesPath(QString());
    if (!caches.isEmpty()) {
        const QDir folder(caches);
        const QStringList patterns = {QStringLiteral("games.json"), QStringLiteral("game_zones.json"),
                                      QStringLiteral("gameList*.zip"), QStringLiteral("gameZoneList*.zip"),
                                      QStringLiteral("route*.txt")};
        for (const QString &name : folder.entryList(patterns, QDir::Files | QDir::Hidden)) {
            if (!QFile::remove(folder.filePath(name))) {
                logInfo({QStringLiteral("cached file not removed:"), name});
                ok = false;
            }
        }
    }
    logInfo({ok ? QStringLiteral("local data cleared") : QStringLiteral("local data not fully cleared")});
    return ok;
}

void AppDelegate::terminate(int exitCode)
{
    if (m_terminating)
        return;
    m_terminating = true;
    m_exitCode = exitCode;
    StartupGate::open();
    logInfo({QStringLiteral("quitting")});
    // The proxy client's desktop proxy goes back and its local proxies stop.
    if (m_proxyMenu)
        m_proxyMenu->shutdown();
    TunnelControl &tunnel = TunnelControl::shared();
    tunnel.stop();
    if (tunnel.vpnStatus() == VPNStatus::off) {
        finishTermination();
        return;
    }
    // Wait for the tunnel to be down (routes and DNS restored), but not for ever.
    m_tunnelObserver = NotificationCenter::defaultCenter().addObserver(
        HelpManager::serviceVPNStatusNotification(), this, [this](const Notification &) { tunnelStateChanged(); });
    m_stopDeadline = TimeSource::current().schedule(m_tunnelStopWaitMs, this, [this] {
        logInfo({QStringLiteral("the tunnel did not stop in time; quitting anyway")});
        finishTermination();
    });
}

void AppDelegate::tunnelStateChanged()
{
    if (TunnelControl::shared().vpnStatus() == VPNStatus::off)
        finishTermination();
}

void AppDelegate::finishTermination()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_tunnelObserver) {
        NotificationCenter::defaultCenter().removeObserver(m_tunnelObserver);
        m_tunnelObserver = 0;
    }
    if (m_stopDeadline) {
        TimeSource::current().cancel(m_stopDeadline);
        m_stopDeadline = 0;
    }
    if (m_clearData) {
        // The user confirmed it: every stored value goes.
        clearStoredData();
    }
    LogManager::shared().flush();
    Q_EMIT terminationFinished(m_exitCode);
    if (m_exit)
        m_exit(m_exitCode);
}

void AppDelegate::applicationWillTerminate()
{
    if (m_finished)
        return;
    // As on the normal way out: the desktop proxy back, the local proxies stopped.
    if (m_proxyMenu)
        m_proxyMenu->shutdown();
    TunnelControl &tunnel = TunnelControl::shared();
    tunnel.stop();
    if (tunnel.vpnStatus() != VPNStatus::off) {
        // The event loop is ending: wait for the tunnel in a local one.
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto token = NotificationCenter::defaultCenter().addObserver(
            HelpManager::serviceVPNStatusNotification(), &loop, [&loop](const Notification &) {
                if (TunnelControl::shared().vpnStatus() == VPNStatus::off)
                    loop.quit();
            });
        deadline.start(int(m_tunnelStopWaitMs));
        if (TunnelControl::shared().vpnStatus() != VPNStatus::off)
            loop.exec();
        NotificationCenter::defaultCenter().removeObserver(token);
    }
    m_finished = true;
    LogManager::shared().flush();
}
