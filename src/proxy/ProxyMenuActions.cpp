/*
 * Builds the proxy client's status menu and carries out its items. Switching the proxy or its mode
 * writes ProxySettings first, then runs the refresh methods, which redraw the items from that
 * stored state, and last calls applyProxyConfig, which reads the same settings to start or stop
 * the agents and set the desktop proxy. The constructor builds the menu before it runs the
 * refreshers, since these dereference the items. Links take their own path: handleURLEvent posts a
 * notification, the observer set in the constructor hands it to importLinks, and new profiles are
 * merged once the user accepts.
 */
#include "ProxyMenuActions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QStandardPaths>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include "AdvPreferencesWindowController.h"
#include "AppInfo.h"
#include "AgentControl.h"
#include "ImportConfirmation.h"
#include "LaunchAgentUtils.h"
#include "PACUtils.h"
#include "PingServers.h"
#include "PreferencesWindowController.h"
#include "ProxyConfHelper.h"
#include "ProxyLinks.h"
#include "ProxyLog.h"
#include "ProxyMenuHooks.h"
#include "ProxyNotifications.h"
#include "ProxyPaths.h"
#include "ProxyPreferencesController.h"
#include "ProxySettings.h"
#include "ProxyTexts.h"
#include "ScanScreenQRCodes.h"
#include "ServerProfileManager.h"
#include "Subscribe.h"
#include "SubscribePreferenceWindowController.h"
#include "TRQQRCodeWindowController.h"
#include "UserNotice.h"
#include "UserRulesController.h"
#include "VersionChecker.h"
#include "DeploymentSettings.h"
#include "base/NotificationCenter.h"

namespace {
// Menu texts are written here as English source strings and looked up through ProxyTexts when an
// item is built or redrawn.
QString t(const char *source) { return ProxyTexts::text(source); }
} // namespace

ProxyMenuActions::ProxyMenuActions(QObject *parent) : QObject(parent)
{
    // Defaults for the replaceable callbacks. An owner may assign others or clear them, so the
    // actions test each one for emptiness before calling it.
    openUrl = [](const QString &url) { QDesktopServices::openUrl(QUrl(url)); };
    chooseImportFile = [] {
        return QFileDialog::getOpenFileName(nullptr, ProxyTexts::text("Choose Config Json File"));
    };
    chooseExportFile = [] {
        return QFileDialog::getSaveFileName(nullptr, ProxyTexts::text("Export Config Json File"),
                                            QDir::homePath() + QStringLiteral("/export.json"),
                                            QStringLiteral("JSON (*.json)"));
    };
    showUpdateResult = [](const QVariantMap &r) {
        return VersionChecker::showResultAlert(r.value("Title").toString(), r.value("SubTitle").toString(),
                                               r.value("ConfirmBtn").toString(), r.value("CancelBtn").toString());
    };
    // Must come before the hooks and the refreshers below: the item pointers are null until the
    // menu is built.
    buildMenu();
    // These callbacks capture this object, so the destructor has to take them back.
    ProxyMenuHooks::setRefreshers([this] { refreshServersMenu(); }, [this] { refreshModeMenu(); });
    PreferencesWindowController::setLastProfileRemovedHandler([this] { toggleRunning(); });
    // Handles links from handleURLEvent and from whatever else posts this notification; the user
    // info carries "urls" as a list and "source" as a text.
    NotificationCenter::defaultCenter().addObserver(NOTIFY_FOUND_SS_URL, this, [this](const Notification &n) {
        importLinks(n.userInfo.value(QStringLiteral("urls")).toList(), n.userInfo.value(QStringLiteral("source")).toString());
    });
    // launchAtLogin is still unset at this point, so the login item keeps its unchecked state
    // until the owner assigns the callback and refreshMainMenu runs again.
    refreshMainMenu();
    refreshModeMenu();
    refreshServersMenu();
}

ProxyMenuActions::~ProxyMenuActions()
{
    // Empty functions replace the ones that captured this object; ProxyMenuHooks then ignores
    // refresh requests instead of calling into a destroyed menu.
    ProxyMenuHooks::setRefreshers({}, {});
    PreferencesWindowController::setLastProfileRemovedHandler({});
    // The menu was created without a parent, so it is deleted by hand; its submenus and items go
    // with it.
    delete m_statusMenu;
}

void ProxyMenuActions::buildMenu()
{
    m_statusMenu = new QMenu;
    // Adds one item and wires it to a member function. The lambda drops the checked flag that
    // triggered() passes, because the actions work from the stored settings and not from the state
    // of the item.
    auto add = [this](QMenu *menu, const char *text, void (ProxyMenuActions::*slot)(), bool checkable = false) {
        QAction *action = menu->addAction(t(text));
        action->setCheckable(checkable);
        connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
        return action;
    };
    // A disabled line that only shows the state; its text stays empty until refreshMainMenu fills
    // it in.
    runningStatusMenuItem = m_statusMenu->addAction(QString());
    runningStatusMenuItem->setEnabled(false);
    toggleRunningMenuItem = add(m_statusMenu, "Turn Proxy On", &ProxyMenuActions::toggleRunning);
    m_statusMenu->addSeparator();
    autoModeMenuItem = add(m_statusMenu, "PAC Auto Mode", &ProxyMenuActions::selectPACMode, true);
    globalModeMenuItem = add(m_statusMenu, "Global Mode", &ProxyMenuActions::selectGlobalMode, true);
    manualModeMenuItem = add(m_statusMenu, "Manual Mode", &ProxyMenuActions::selectManualMode, true);
    whiteListModeMenuItem = add(m_statusMenu, "White List Mode", &ProxyMenuActions::selectWhiteListMode, true);
    // The submenu's own entry is checkable too, so the top level shows that an ACL mode is active
    // without opening the submenu. refreshModeMenu also changes its text to the active choice.
    QMenu *acl = m_statusMenu->addMenu(t("ACL Mode"));
    ACLModeMenuItem = acl->menuAction();
    ACLModeMenuItem->setCheckable(true);
    ACLAutoModeMenuItem = add(acl, "ACL Auto", &ProxyMenuActions::selectACLAutoMode, true);
    ACLBackChinaMenuItem = add(acl, "Proxy Back China", &ProxyMenuActions::selectACLBackCHNMode, true);
    m_statusMenu->addSeparator();
    // "Servers" is only the starting title: refreshModeMenu replaces it with the current server's
    // name when there is an active profile.
    m_serversMenu = m_statusMenu->addMenu(t("Servers"));
    serversMenuItem = m_serversMenu->menuAction();
    // The parent matters: refreshServersMenu deletes the actions whose parent is the servers menu,
    // so items parented to this menu are merely taken out and can be added again.
    QMenu *fixed = new QMenu(m_statusMenu); // holds the fixed server items between rebuilds
    m_fixedServerItems << add(fixed, "Edit Subscribe Feed...", &ProxyMenuActions::editSubscribeFeed);
    updateSubscribeAtLaunchMenuItem = add(fixed, "Auto Update Subscribe at Launch", &ProxyMenuActions::updateSubscribeAtLaunch, true);
    m_fixedServerItems << updateSubscribeAtLaunchMenuItem;
    m_fixedServerItems << add(fixed, "Manual Update Subscribe", &ProxyMenuActions::updateSubscribe);
    m_fixedServerItems << add(fixed, "Show QR Code of Current Server", &ProxyMenuActions::showQRCodeForCurrentServer);
    m_fixedServerItems << add(fixed, "Scan QR Code from Screen...", &ProxyMenuActions::scanQRCodeFromScreen);
    m_fixedServerItems << add(fixed, "Show Example Server Profiles File", &ProxyMenuActions::showBunchJsonExampleFile);
    m_fixedServerItems << add(fixed, "Import Server Profiles File...", &ProxyMenuActions::importBunchJsonFile);
    m_fixedServerItems << add(fixed, "Export All Server Profiles...", &ProxyMenuActions::exportAllServerProfile);
    // A null entry stands for a separator because a real one is created by the servers menu,
    // belongs to it and is deleted at each rebuild.
    m_fixedServerItems << nullptr; // separator
    m_fixedServerItems << add(fixed, "Server Preferences...", &ProxyMenuActions::editServerPreferences);
    add(m_statusMenu, "Ping Test of Servers", &ProxyMenuActions::doPingTest);
    m_statusMenu->addSeparator();
    add(m_statusMenu, "Update PAC from GFW List", &ProxyMenuActions::updateGFWList);
    add(m_statusMenu, "Update White List", &ProxyMenuActions::updateWhiteList);
    add(m_statusMenu, "Edit User Rules for PAC...", &ProxyMenuActions::editUserRulesForPAC);
    m_statusMenu->addSeparator();
    add(m_statusMenu, "Proxy Network Services...", &ProxyMenuActions::editProxyPreferences);
    add(m_statusMenu, "Advanced Preferences...", &ProxyMenuActions::editAdvPreferences);
    add(m_statusMenu, "HTTP Proxy Preferences...", &ProxyMenuActions::editHTTPPreferences);
    m_statusMenu->addSeparator();
    lanchAtLoginMenuItem = add(m_statusMenu, "Launch at Login", &ProxyMenuActions::toggleLaunghAtLogin, true);
    connectAtLaunchMenuItem = add(m_statusMenu, "Connect at Launch", &ProxyMenuActions::toggleConnectAtLaunch, true);
    ShowNetworkSpeedItem = add(m_statusMenu, "Show Network Speed", &ProxyMenuActions::showSpeedTap, true);
    checkUpdateAtLaunchMenuItem = add(m_statusMenu, "Check Updates at Launch", &ProxyMenuActions::checkUpdatesAtLaunch, true);
    add(m_statusMenu, "Check for Updates...", &ProxyMenuActions::checkForUpdate);
    add(m_statusMenu, "Show Logs...", &ProxyMenuActions::showLogs);
    add(m_statusMenu, "Feedback...", &ProxyMenuActions::feedback);
    add(m_statusMenu, "About", &ProxyMenuActions::showAbout);
}

// Shows the current server and the stored mode. All mode items are cleared before the matching one
// is set, so a click on the item already active, which makes Qt uncheck it, is put right here.
void ProxyMenuActions::refreshModeMenu()
{
    const ProxySettings &s = ProxySettings::shared();
    // An unset mode equals none of the names below, so no mode item ends up checked.
    const std::optional<QString> mode = s.proxyRunningMode();
    QString title = t("Servers");
    if (const ServerProfile *p = ServerProfileManager::shared().activeProfile()) {
        title = p->remark.isEmpty() ? p->serverHost : p->remark;
        // A missing latency counts as a failure only once a ping test has run; before that the
        // name stands alone.
        if (p->latency)
            title += QStringLiteral("  - ") + *p->latency + QStringLiteral(" ms");
        else if (!noPingTestYet)
            title += QStringLiteral("  - failed");
    }
    serversMenuItem->setText(title);
    for (QAction *item : {autoModeMenuItem, globalModeMenuItem, manualModeMenuItem, whiteListModeMenuItem,
                          ACLBackChinaMenuItem, ACLAutoModeMenuItem, ACLModeMenuItem})
        item->setChecked(false);
    // Resets the text an earlier ACL choice may have left on the submenu entry.
    ACLModeMenuItem->setText(t("ACL Mode"));
    if (mode == QLatin1String("auto")) {
        autoModeMenuItem->setChecked(true);
    } else if (mode == QLatin1String("global")) {
        globalModeMenuItem->setChecked(true);
    } else if (mode == QLatin1String("manual")) {
        manualModeMenuItem->setChecked(true);
    } else if (mode == QLatin1String("whiteList")) {
        // The three ACL-based choices share the mode "whiteList" and differ only in the ACL file
        // name. A name other than the two tested here, or none, counts as the plain white list.
        const QString acl = s.aclFileName().value_or(QString());
        if (acl == QLatin1String("backchn.acl")) {
            ACLModeMenuItem->setChecked(true);
            ACLBackChinaMenuItem->setChecked(true);
            ACLModeMenuItem->setText(t("Proxy Back China"));
        } else if (acl == QLatin1String("gfwlist.acl")) {
            ACLModeMenuItem->setChecked(true);
            ACLAutoModeMenuItem->setChecked(true);
            ACLModeMenuItem->setText(t("ACL Auto"));
        } else {
            whiteListModeMenuItem->setChecked(true);
        }
    }
    refreshStatusIcon();
}

// Picks the icon for the stored mode. An unknown or unset mode gives an empty name, which
// setStatusImage turns into an empty icon.
void ProxyMenuActions::refreshStatusIcon()
{
    const ProxySettings &s = ProxySettings::shared();
    // While the proxy is off, the "menu_icon_disabled" image set by refreshMainMenu must stay,
    // even when refreshModeMenu runs after a mode change.
    if (!s.proxyOn())
        return;
    const QString mode = s.proxyRunningMode().value_or(QString());
    QString name;
    if (mode == QLatin1String("auto"))
        name = QStringLiteral("menu_icon_pac");
    else if (mode == QLatin1String("global"))
        name = QStringLiteral("menu_icon_global");
    else if (mode == QLatin1String("manual"))
        name = QStringLiteral("menu_icon_manual");
    else if (mode == QLatin1String("whiteList"))
        name = s.aclFileName() == QLatin1String("chn.acl") ? QStringLiteral("menu_icon_white")
                                                           : QStringLiteral("menu_icon_acl");
    // In the mode "whiteList" only the file "chn.acl" gets the white list icon; other names, and
    // no name, get the ACL icon.
    setStatusImage(name);
}

void ProxyMenuActions::setStatusImage(const QString &name)
{
    // Kept before the test for a status item, so statusIconName() answers even when none is
    // attached. An item attached later receives its image at the next refresh.
    m_statusIconName = name;
    if (!statusItem)
        return;
    QIcon icon;
    if (!name.isEmpty()) {
        const QString path = QStringLiteral(":/proxy/images/") + name + QStringLiteral(".svg");
        // Two sizes are rendered, the second twice the first, so QIcon has a sharp pixmap for a
        // screen with double pixel density.
        icon.addPixmap(QIcon(path).pixmap(22, 22));
        icon.addPixmap(QIcon(path).pixmap(44, 44));
        icon.setIsMask(true); // a template image: the desktop may recolour it
    }
    statusItem->setIcon(icon);
}

// Redraws the on/off state and the check marks from the settings. Callers store the new value
// first, otherwise the old state is drawn again.
void ProxyMenuActions::refreshMainMenu()
{
    const ProxySettings &s = ProxySettings::shared();
    if (s.proxyOn()) {
        runningStatusMenuItem->setText(t("Proxy: On"));
        toggleRunningMenuItem->setText(t("Turn Proxy Off"));
        refreshStatusIcon();
    } else {
        runningStatusMenuItem->setText(t("Proxy: Off"));
        toggleRunningMenuItem->setText(t("Turn Proxy On"));
        setStatusImage(QStringLiteral("menu_icon_disabled"));
    }
    ShowNetworkSpeedItem->setChecked(s.enableShowSpeed());
    connectAtLaunchMenuItem->setChecked(s.connectAtLaunch());
    checkUpdateAtLaunchMenuItem->setChecked(s.autoCheckUpdate());
    // Without the owner's callback the login state is unknown, so the item is left as it is.
    if (launchAtLogin)
        lanchAtLoginMenuItem->setChecked(launchAtLogin());
}

// Rebuilds the servers menu from the profile list: first the servers without a group and the group
// submenus, in list order, then the fixed items.
void ProxyMenuActions::refreshServersMenu()
{
    // The fixed items survive: they belong to another menu.
    for (QAction *action : m_serversMenu->actions()) {
        // A group's entry is parented to the group's own menu, so this loop only detaches it; the
        // next loop deletes it together with the group. Separators and ungrouped servers belong to
        // the servers menu and are deleted here.
        m_serversMenu->removeAction(action);
        if (action->parent() == m_serversMenu)
            delete action;
    }
    for (QMenu *group : m_serversMenu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
        delete group;
    ServerProfileManager &manager = ServerProfileManager::shared();
    const QString current = manager.currentProfileId();
    QHash<QString, QMenu *> groups;
    for (int i = 0; i < manager.profiles.size(); ++i) {
        const ServerProfile &p = manager.profiles.at(i);
        QString title = p.displayTitle();
        if (p.latency)
            title += QStringLiteral("  - ") + *p.latency + QStringLiteral(" ms");
        else if (!noPingTestYet)
            title += QStringLiteral("  - failed");
        auto *item = new QAction(title, m_serversMenu);
        // The item refers to its server by position in the list, so the menu has to be rebuilt
        // after profiles are added, removed or reordered.
        item->setData(i);
        item->setCheckable(true);
        item->setChecked(p.uuid == current);
        // An invalid profile stays visible but cannot be chosen.
        item->setEnabled(p.isValid());
        connect(item, &QAction::triggered, this, [this, i] { selectServer(i); });
        if (p.ssrGroup.isEmpty()) {
            m_serversMenu->addAction(item);
            continue;
        }
        // The reference into the hash lets the first server of a group create the submenu in
        // place, and later servers with the same group name find it. With groups A, B, A, two
        // submenus are made and A holds two servers.
        QMenu *&group = groups[p.ssrGroup];
        if (!group) {
            group = new QMenu(p.ssrGroup, m_serversMenu);
            group->menuAction()->setCheckable(true);
            m_serversMenu->addMenu(group);
        }
        // Marks the group as well, so the current server can be found with the submenus closed.
        if (p.uuid == current)
            group->menuAction()->setChecked(true);
        // Owned by its group, so that the next refresh deletes it with the group.
        item->setParent(group);
        group->addAction(item);
    }
    if (!manager.profiles.isEmpty())
        m_serversMenu->addSeparator();
    updateSubscribeAtLaunchMenuItem->setChecked(ProxySettings::shared().autoUpdateSubscribe());
    for (QAction *fixed : m_fixedServerItems) {
        // Adding an existing action does not change its parent, which is why the fixed items
        // survive the next rebuild.
        if (fixed)
            m_serversMenu->addAction(fixed);
        else
            m_serversMenu->addSeparator();
    }
}

// Brings the agents and the desktop's proxy setting in line with the stored state. It reads
// ProxySettings itself, so the on/off flag and the mode must be written before the call.
void ProxyMenuActions::applyProxyConfig()
{
    const ProxySettings &s = ProxySettings::shared();
    if (s.proxyOn()) {
        // The local agents are started in each mode, before the desktop is told to use them.
        StartSSLocalAgent();
        StartPrivoxyAgent();
        const QString mode = s.proxyRunningMode().value_or(QString());
        if (mode == QLatin1String("auto")) {
            // The previous mode's setting is cleared before the new one is applied, here and in
            // the global and white list branches.
            ProxyConfHelper::disableProxy();
            ProxyConfHelper::enablePACProxy(QStringLiteral("hi"));
        } else if (mode == QLatin1String("global")) {
            ProxyConfHelper::disableProxy();
            ProxyConfHelper::enableGlobalProxy();
        } else if (mode == QLatin1String("manual")) {
            ProxyConfHelper::disableProxy();
            ProxyConfHelper::disableProxy();
        } else if (mode == QLatin1String("whiteList")) {
            ProxyConfHelper::disableProxy();
            ProxyConfHelper::enableWhiteListProxy();
        }
    } else {
        StopSSLocalAgent();
        StopPrivoxyAgent();
        ProxyConfHelper::disableProxy();
    }
}

void ProxyMenuActions::toggleRunning()
{
    ProxySettings &s = ProxySettings::shared();
    // Stored first, because the redraw and applyProxyConfig below both read this flag back.
    s.setProxyOn(!s.proxyOn());
    refreshMainMenu();
    RefreshSSLocalAgent();
    applyProxyConfig();
}

// Common path of the six mode actions. proxyModePair maps an action to a mode name and an ACL file
// name, and both are stored before anything is redrawn or applied, since refreshModeMenu needs the
// two together to tell the white list from the ACL modes.
void ProxyMenuActions::selectMode(int action)
{
    const ProxyModePair pair = proxyModePair(ProxyModeAction(action));
    ProxySettings &s = ProxySettings::shared();
    s.setProxyRunningMode(QLatin1String(pair.mode));
    s.setAclFileName(QLatin1String(pair.aclFileName));
    refreshModeMenu();
    RefreshSSLocalAgent();
    applyProxyConfig();
}

void ProxyMenuActions::selectPACMode() { selectMode(int(ProxyModeAction::pac)); }
void ProxyMenuActions::selectGlobalMode() { selectMode(int(ProxyModeAction::global)); }
void ProxyMenuActions::selectManualMode() { selectMode(int(ProxyModeAction::manual)); }
void ProxyMenuActions::selectACLAutoMode() { selectMode(int(ProxyModeAction::aclAuto)); }
void ProxyMenuActions::selectACLBackCHNMode() { selectMode(int(ProxyModeAction::aclBackChn)); }
void ProxyMenuActions::selectWhiteListMode() { selectMode(int(ProxyModeAction::whiteList)); }

void ProxyMenuActions::selectServer(int index)
{
    ServerProfileManager &manager = ServerProfileManager::shared();
    // Guards against a position that no longer exists, for example 3 when the list has shrunk to
    // three profiles.
    if (index < 0 || index >= manager.profiles.size())
        return;
    const QString uuid = manager.profiles.at(index).uuid;
    // Choosing the current server again skips the store and the agent refresh; only the redraw
    // below runs.
    if (uuid != manager.currentProfileId()) {
        // The manager's copy and the stored setting change together, so that the running client
        // and the next start agree on the server.
        manager.activeProfileId = uuid;
        ProxySettings::shared().setActiveServerProfileId(uuid);
        refreshServersMenu();
        RefreshSSLocalAgent();
    }
    refreshModeMenu();
}

void ProxyMenuActions::updateGFWList() { DownloadGFWList(); }
void ProxyMenuActions::updateWhiteList() { DownloadACLLists(); }

// Opens a fresh window and closes the one this field held, so each field refers to one window at
// most. A new window also loads its contents anew. The field is a QPointer and turns null by
// itself if its window was deleted elsewhere.
template <typename W>
W *ProxyMenuActions::openWindow(QPointer<W> &field)
{
    if (field) {
        field->close();
        // Deletion waits for the event loop, because the action may have been started from the old
        // window's own event handling.
        field->deleteLater();
    }
    field = new W;
    field->show();
    field->raise();
    field->activateWindow();
    return field;
}

void ProxyMenuActions::editUserRulesForPAC() { openWindow(editUserRulesWinCtrl); }
void ProxyMenuActions::editSubscribeFeed() { openWindow(subscribePreferenceWinCtrl); }
void ProxyMenuActions::editServerPreferences() { openWindow(preferencesWinCtrl); }
void ProxyMenuActions::editAdvPreferences() { openWindow(advPreferencesWinCtrl); }
void ProxyMenuActions::editHTTPPreferences() { openWindow(httpPreferencesWinCtrl); }
void ProxyMenuActions::editProxyPreferences() { openWindow(proxyPreferencesWinCtrl); }

void ProxyMenuActions::toggleLaunghAtLogin()
{
    if (!launchAtLogin || !setLaunchAtLogin)
        return;
    setLaunchAtLogin(!launchAtLogin());
    // Read back instead of assumed: if the change did not take effect, the check mark shows the
    // real state.
    lanchAtLoginMenuItem->setChecked(launchAtLogin());
}

// This and the next three switches flip the stored value and then set the check mark from it, so
// that the item follows the setting and not the toggle Qt made on the click.
void ProxyMenuActions::toggleConnectAtLaunch()
{
    ProxySettings::shared().setConnectAtLaunch(!ProxySettings::shared().connectAtLaunch());
    refreshMainMenu();
}

void ProxyMenuActions::showSpeedTap()
{
    ProxySettings::shared().setEnableShowSpeed(!ProxySettings::shared().enableShowSpeed());
    refreshMainMenu();
}

void ProxyMenuActions::checkUpdatesAtLaunch()
{
    ProxySettings::shared().setAutoCheckUpdate(!ProxySettings::shared().autoCheckUpdate());
    checkUpdateAtLaunchMenuItem->setChecked(ProxySettings::shared().autoCheckUpdate());
}

void ProxyMenuActions::updateSubscribeAtLaunch()
{
    ProxySettings::shared().setAutoUpdateSubscribe(!ProxySettings::shared().autoUpdateSubscribe());
    updateSubscribeAtLaunchMenuItem->setChecked(ProxySettings::shared().autoUpdateSubscribe());
}

void ProxyMenuActions::showQRCodeForCurrentServer()
{
    const ServerProfile *profile = ServerProfileManager::shared().activeProfile();
    // Both checks come before openWindow, so a refusal leaves a QR code window that is already
    // open untouched.
    if (!profile) {
        UserNotice::deliver(t("No current server profile."));
        return;
    }
    if (!profile->isValid()) {
        UserNotice::deliver(t("Current server profile is not valid."));
        return;
    }
    TRQQRCodeWindowController *window = openWindow(qrcodeWinCtrl);
    window->setQrCode(profile->shareText());
    window->setTitleText(profile->displayTitle());
}

void ProxyMenuActions::scanQRCodeFromScreen() { ScanScreenQRCodes(); }

void ProxyMenuActions::revealFile(const QString &path)
{
    // The desktop's file manager opens the folder that holds the file.
    if (openUrl)
        openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()).toString());
}

void ProxyMenuActions::showBunchJsonExampleFile() { revealFile(ServerProfileManager::showExampleConfigFile()); }

void ProxyMenuActions::importBunchJsonFile()
{
    // An empty path means the dialog was cancelled or no chooser is set; in both cases nothing
    // happens.
    const QString path = chooseImportFile ? chooseImportFile() : QString();
    if (!path.isEmpty())
        ServerProfileManager::shared().importConfigFile(path);
}

void ProxyMenuActions::exportAllServerProfile()
{
    const QString path = chooseExportFile ? chooseExportFile() : QString();
    // The folder is opened from the callback, with the path the manager hands back, not straight
    // after the call.
    if (!path.isEmpty())
        ServerProfileManager::shared().exportConfigFile(path, [this](const QString &written) { revealFile(written); });
}

void ProxyMenuActions::updateSubscribe() { SubscribeManager::shared().updateAll(); }

void ProxyMenuActions::doPingTest() { PingServers::shared().pingAll(); }

void ProxyMenuActions::showLogs()
{
    // Opens the log file itself, unlike revealFile, which opens the folder around a file.
    if (openUrl)
        openUrl(QUrl::fromLocalFile(ProxyPaths::ssLocalLog()).toString());
}

void ProxyMenuActions::feedback()
{
    const QString page = DeploymentSettings::shared().string("proxy_issue_page_url");
    // Without a configured page the item does nothing.
    if (!page.isEmpty() && openUrl)
        openUrl(page);
}

// Replaces a panel that is still open. The box deletes itself on closing, and the QPointer then
// becomes null, so a panel the user has closed is not touched again.
void ProxyMenuActions::showAbout()
{
    if (aboutPanel)
        aboutPanel->close();
    // The application's name, version and build, as the desktop's about panels show them.
    const QString name = QApplication::applicationDisplayName();
    auto *box = new QMessageBox(QMessageBox::NoIcon, t("About"), name, QMessageBox::NoButton);
    box->addButton(t("Close"), QMessageBox::RejectRole);
    // Plain text keeps a name that contains markup characters from being read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(t("Version") + QLatin1Char(' ') + AppInfo::shortVersion() + QStringLiteral(" (") +
                            AppInfo::buildVersion() + QLatin1Char(')'));
    const QPixmap icon = QApplication::windowIcon().pixmap(64, 64);
    if (!icon.isNull())
        box->setIconPixmap(icon);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown without blocking, so the menu and the other windows stay usable.
    box->setModal(false);
    aboutPanel = box;
    box->show();
    box->raise();
    box->activateWindow();
}

// Runs the check on a pool thread to keep the interface responsive, then returns to the main
// thread to show the result.
void ProxyMenuActions::checkForUpdate()
{
    // This object may be destroyed while the check runs; the QPointer becomes null then, and the
    // result is dropped.
    QPointer<ProxyMenuActions> self(this);
    QThreadPool::globalInstance()->start([self] {
        const QVariantMap result = VersionChecker().checkNewVersion();
        // The application object is the receiver, so the lambda runs on the main thread whether or
        // not this object still exists. The pointer is tested there, on the thread where the
        // object lives.
        QMetaObject::invokeMethod(qApp, [self, result] {
            if (!self || !self->showUpdateResult)
                return;
            const bool first = self->showUpdateResult(result);
            const QString page = DeploymentSettings::shared().string("proxy_release_page_url");
            // The alert's answer alone is not enough: the page opens only if the result also
            // reports a new version, so confirming an "up to date" message opens nothing.
            if (first && result.value(QStringLiteral("newVersion")).toBool() && !page.isEmpty() && self->openUrl)
                self->openUrl(page);
        }, Qt::QueuedConnection);
    });
}

void ProxyMenuActions::handleURLEvent(const QString &text)
{
    // As a URL event carries it: text with a blank or other character no
    // address may hold is no link at all.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return;
    QVariantList urls;
    for (const QString &link : SplitProxyURLs(text))
        urls << link;
    // Posted even when the text held no link; importLinks then finds no profile and returns
    // without a question.
    NotificationCenter::defaultCenter().post(NOTIFY_FOUND_SS_URL, QVariant(),
                                             {{QStringLiteral("urls"), urls}, {QStringLiteral("source"), QStringLiteral("url")}});
}

// Turns links into profiles, asks about those the list lacks, and adds them on acceptance.
void ProxyMenuActions::importLinks(const QVariantList &urls, const QString &source)
{
    QStringList links;
    // The list may hold QUrl values or plain texts. A QUrl is written fully encoded, as the QUrl
    // overload of ParseProxyURL does it.
    for (const QVariant &url : urls)
        links << (url.typeId() == QMetaType::QUrl ? url.toUrl().toString(QUrl::FullyEncoded) : url.toString());
    // ss:// links carry no ssr group: the merge sees them as ssr-less profiles.
    QList<ServerProfile> profiles;
    // A link that cannot be read, or whose dictionary gives no profile, is skipped without
    // stopping the others.
    for (const QString &link : links)
        if (const auto d = ParseProxyURL(link))
            if (const auto p = ServerProfile::fromDictionary(*d))
                profiles << *p;
    if (profiles.isEmpty())
        return;
    // Each server the list lacks, once: looked up by its key, not by walking
    // the list for every link.
    auto missingFrom = [](const QList<ServerProfile> &list, const QList<ServerProfile> &candidates) {
        // The set starts with the keys already in the list and grows with each profile taken, so
        // duplicates among the candidates drop out too. With A in the list and the candidates A,
        // B, B, the result is one B.
        QSet<QStringList> known;
        for (const ServerProfile &p : list)
            known.insert(p.sameServerKey());
        QList<ServerProfile> missing;
        for (const ServerProfile &p : candidates)
            if (const QStringList key = p.sameServerKey(); !known.contains(key)) {
                known.insert(key);
                missing << p;
            }
        return missing;
    };
    const QList<ServerProfile> added = missingFrom(ServerProfileManager::shared().profiles, profiles);
    // Nothing new means no question at all.
    if (added.isEmpty())
        return;
    ImportConfirmation::ask({source, added, {}}, [this, added, missingFrom](bool accepted) {
        if (!accepted)
            return;
        ServerProfileManager &m = ServerProfileManager::shared();
        // Compared again with the list as it is now, since it may have gained some of these
        // servers while the question was open.
        m.profiles << missingFrom(m.profiles, added);
        // Saved before the notification and the redraws, so that observers find the new profiles
        // already stored.
        m.save();
        NotificationCenter::defaultCenter().post(NOTIFY_SERVER_PROFILES_CHANGED);
        refreshServersMenu();
        refreshModeMenu();
    });
}

void ProxyMenuActions::shutdown()
{
    // The desktop is put back before the agents stop, so it does not point at a local proxy that
    // is gone. If this client changed nothing, the user's own setting is left alone.
    if (ProxyConfHelper::changedDesktop())
        ProxyConfHelper::restoreDesktop();
    ProxyConfHelper::stopPACServer();
    StopSSLocalAgent();
    StopPrivoxyAgent();
    AgentControl::shared().stopAll();
    // The profile passwords still on their way to the keyring: waited for
    // while the keyring takes them, with a way to quit anyway.
    ServerProfileManager::finishSession();
}
