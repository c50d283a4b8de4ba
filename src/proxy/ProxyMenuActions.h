#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class PreferencesWindowController;
class AdvPreferencesWindowController;
class ProxyPreferencesController;
class UserRulesController;
class HTTPPreferencesWindowController;
class SubscribePreferenceWindowController;
class TRQQRCodeWindowController;

// The application delegate's proxy-client menu: switching the local proxy
// on and off, the proxy mode and the current server, the PAC and ACL
// lists, subscriptions, the proxy windows, the server QR codes and their
// screen scan, the ping test, the update check and the menu switches; plus
// the handler of ss:// and ssr:// links. The client's start-up attaches
// this menu nowhere and registers no link handler: the delegate creates it
// on demand. Links from outside are added only after the user confirms
// them. shutdown() (on quit) puts the desktop's proxy back, stops the
// local proxies and gives the profile passwords still on their way to the
// keyring a bounded time to get there. Main thread.
class ProxyMenuActions : public QObject
{
    Q_OBJECT
public:
    explicit ProxyMenuActions(QObject *parent = nullptr);
    ~ProxyMenuActions() override;

    QMenu *statusMenu() const { return m_statusMenu; }
    // The icon the status item shows for the mode ("menu_icon_pac"...;
    // empty for no mode).
    QString statusIconName() const { return m_statusIconName; }
    // The status item whose image the refreshers set (the delegate's).
    QPointer<QSystemTrayIcon> statusItem;

    // Actions.
    void toggleRunning();
    void updateGFWList();
    void updateWhiteList();
    void editUserRulesForPAC();
    void editSubscribeFeed();
    void editServerPreferences();
    void editAdvPreferences();
    void editHTTPPreferences();
    void editProxyPreferences();
    void toggleLaunghAtLogin();
    void toggleConnectAtLaunch();
    void showSpeedTap();
    void checkUpdatesAtLaunch();
    void updateSubscribeAtLaunch();
    void selectPACMode();
    void selectGlobalMode();
    void selectManualMode();
    void selectACLAutoMode();
    void selectACLBackCHNMode();
    void selectWhiteListMode();
    void selectServer(int index);
    void showQRCodeForCurrentServer();
    void scanQRCodeFromScreen();
    void showBunchJsonExampleFile();
    void importBunchJsonFile();
    void exportAllServerProfile();
    void updateSubscribe();
    void doPingTest();
    void showLogs();
    void feedback();
    void showAbout();
    void checkForUpdate();

    // Redraws.
    void refreshModeMenu();
    void refreshStatusIcon();
    void refreshMainMenu();
    void refreshServersMenu();
    void applyProxyConfig();

    // An opened ss:// or ssr:// link (the text of the URL event).
    void handleURLEvent(const QString &text);
    // Quit: the desktop proxy back as it was, ss-local and privoxy stopped.
    void shutdown();

    // The windows the actions opened (one per kind).
    QPointer<TRQQRCodeWindowController> qrcodeWinCtrl;
    QPointer<PreferencesWindowController> preferencesWinCtrl;
    QPointer<AdvPreferencesWindowController> advPreferencesWinCtrl;
    QPointer<ProxyPreferencesController> proxyPreferencesWinCtrl;
    QPointer<UserRulesController> editUserRulesWinCtrl;
    QPointer<HTTPPreferencesWindowController> httpPreferencesWinCtrl;
    QPointer<SubscribePreferenceWindowController> subscribePreferenceWinCtrl;
    // The about panel showAbout opened.
    QPointer<QWidget> aboutPanel;

    // Menu items.
    QAction *runningStatusMenuItem = nullptr;
    QAction *toggleRunningMenuItem = nullptr;
    QAction *autoModeMenuItem = nullptr;
    QAction *globalModeMenuItem = nullptr;
    QAction *manualModeMenuItem = nullptr;
    QAction *whiteListModeMenuItem = nullptr;
    QAction *ACLModeMenuItem = nullptr;
    QAction *ACLAutoModeMenuItem = nullptr;
    QAction *ACLBackChinaMenuItem = nullptr;
    QAction *serversMenuItem = nullptr;
    QAction *lanchAtLoginMenuItem = nullptr;
    QAction *connectAtLaunchMenuItem = nullptr;
    QAction *ShowNetworkSpeedItem = nullptr;
    QAction *checkUpdateAtLaunchMenuItem = nullptr;
    QAction *updateSubscribeAtLaunchMenuItem = nullptr;

    // Tests and the application: the release page opener and the file dialogs.
    std::function<void(const QString &url)> openUrl;
    std::function<QString()> chooseImportFile;
    std::function<QString()> chooseExportFile;
    std::function<bool(const QVariantMap &result)> showUpdateResult;
    // The delegate's launch-at-login controller.
    std::function<bool()> launchAtLogin;
    std::function<void(bool)> setLaunchAtLogin;

private:
    void buildMenu();
    void selectMode(int action);
    template <typename W>
    W *openWindow(QPointer<W> &field);
    void importLinks(const QVariantList &urls, const QString &source);
    void setStatusImage(const QString &name);
    void revealFile(const QString &path);

    QMenu *m_statusMenu = nullptr;
    QMenu *m_serversMenu = nullptr;
    QList<QAction *> m_fixedServerItems;
    QString m_statusIconName;
};
