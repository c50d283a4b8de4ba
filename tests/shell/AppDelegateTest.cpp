/*
 * Drives a real AppDelegate through start-up, language switches, the sign-in guard and its ways
 * out, and checks the window, the tunnel's counters and the recorded exit codes. AppDelegateGui
 * builds one delegate for each test and replaces the process exit with a function that appends to
 * a list, so quitting can be watched from inside the test process. The quit tests then move the
 * tunnel's status or the fixture's time by hand and read that list. ProxyQuitE2E prepares a
 * private home and real proxy programs before it lets the same fixture build the delegate. Much of
 * the state is process-wide, so tests and tear-downs put it back for the next test.
 */
#include "ShellFixture.h"

#include <QCloseEvent>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <QTimer>

#include <algorithm>
#include <array>
#include <csignal>

#include "AppDelegate.h"
#include "DesktopProxyKeys.h"
#include "MainWindow.h"
#include "MsgBackView.h"
#include "MyBackView.h"
#include "URLView.h"
#include "CodeLoginVC.h"
#include "LoginGuard.h"
#include "MessageBoxVC.h"
#include "AgentControl.h"
#include "../proxy/ProxyTestSupport.h"
#include "ProxyConfHelper.h"
#include "ProxyMenuActions.h"
#include "ProxySettings.h"
#include "ServerProfileManager.h"
#include "RemoteConfigUi.h"
#include "Store.h"
#include "ProxyTexts.h"
#include "UserNotice.h"
#include "VQNetWork.h"

namespace {

// The delegate's own main page and window, with the start-up requests off and
// the process end recorded.
class AppDelegateGui : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        page.reset(); // the delegate builds the process's own page
        PresentationHost::reset();
        delegate = std::make_unique<AppDelegate>();
        // Both settings are made before initApp(), so they already hold during start-up.
        delegate->setRunsStartUpRequests(false);
        delegate->setExitFunction([this](int code) { exits.push_back(code); });
        delegate->initApp();
    }

    void TearDown() override
    {
        // The language is shared by the whole process and several tests compare Chinese titles, so
        // a test that switched it must not leak its choice.
        MultiLanguageManager::shared().setLanguage(InterfaceLanguage::zhHans);
        for (BaseVC *presented : BaseVC::presentedPages())
            presented->dismiss(false);
        settle();
        // The main page outlives the delegate that built it, so it is deleted separately, and only
        // after the delegate is gone.
        delegate.reset();
        delete mainVC(); // the next delegate builds a page of its own
        RemoteConfigUi::setShared(nullptr);
        ShellFixture::TearDown();
    }

    std::unique_ptr<AppDelegate> delegate;
    // Codes given to the exit function, in order. Empty means the delegate has not ended the
    // program yet; more than one entry would mean it ended twice.
    std::vector<int> exits;
};

} // namespace

TEST_F(AppDelegateGui, TheWindowIsFixedAndHostsTheMainPage)
{
    MainWindow *window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Equal minimum and maximum sizes are what make the window fixed: they leave no other size to
    // drag to.
    EXPECT_EQ(window->minimumSize(), QSize(540, 410));
    EXPECT_EQ(window->maximumSize(), QSize(540, 410));
    EXPECT_EQ(PresentationHost::mainView(), mainVC()->view());
    EXPECT_EQ(PresentationHost::windowContentView(), window->contentView());
    EXPECT_TRUE(window->contentView()->isAncestorOf(mainVC()->view()));
    // The cast turns the page pointer into a pointer to its LineChoiceHost part, so that both
    // sides have the same type and name the same subobject.
    EXPECT_EQ(&LineChoiceHost::shared(), static_cast<LineChoiceHost *>(mainVC()));
    EXPECT_NE(RemoteConfigUi::shared(), nullptr);
    EXPECT_EQ(tunnel->creations, 1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velto 加速器"));
}

// What the window shows at its first expose follows the session: a user who
// was signed in sees the sign-out button at once, one who was not the sign-in
// button; no other title is shown first.
using FirstExposeGui = ShellFixture;

TEST_F(FirstExposeGui, TheWindowShowsWhetherTheUserWasSignedIn)
{
    // The signed-out pass has to come first, because nothing signs the user out again between the
    // passes.
    for (const bool wasSignedIn : {false, true}) {
        SCOPED_TRACE(wasSignedIn ? "signed in" : "signed out");
        if (wasSignedIn)
            signIn();
        page.reset();
        PresentationHost::reset();
        AppDelegate delegate;
        delegate.setRunsStartUpRequests(false);
        delegate.setExitFunction([](int) {});
        delegate.initApp();
        QString loginTitle, userLine;
        bool exposed = false;
        // The texts are copied inside the slot, at the moment of the first expose. Reading them
        // after the wait could miss a wrong title that was corrected a little later.
        QObject::connect(delegate.window(), &MainWindow::firstExposed, [&] {
            exposed = true;
            loginTitle = mainVC()->loginButton()->text();
            userLine = mainVC()->userLabel()->text();
        });
        ASSERT_TRUE(testenv::waitUntil([&] { return exposed; }, 10000));
        EXPECT_EQ(loginTitle, wasSignedIn ? QStringLiteral("退出登录") : QStringLiteral("登录"));
        // The account line waits for the user information, signed in or not.
        EXPECT_EQ(userLine, QStringLiteral("用户:"));
        // Lets the work that follows the first expose finish while this pass's delegate still
        // exists.
        settle();
    }
    delete mainVC();
}

// The window opens with the main page alone: the parts no control shows (the
// account tab, the link view, the message table) and the window's icon come
// once it is on screen.
TEST_F(AppDelegateGui, ThePartsNoControlShowsComeOnceTheWindowIsOnScreen)
{
    MainWindow *window = delegate->window();
    QWidget *content = window->contentView();
    ASSERT_TRUE(content->isAncestorOf(mainVC()->view()));
    // Looks through all widgets of the application instead of the window's children, so an account
    // tab without a parent in this window is counted too.
    const auto accountTabs = [] {
        const QWidgetList widgets = QApplication::allWidgets();
        return std::count_if(widgets.begin(), widgets.end(), [](QWidget *w) { return qobject_cast<MyBackView *>(w); });
    };
    // These checks must run before the event loop turns: initApp() has returned, but the window
    // has not been exposed yet.
    EXPECT_TRUE(content->findChildren<URLView *>().isEmpty());
    EXPECT_TRUE(content->findChildren<MsgBackView *>().isEmpty());
    EXPECT_EQ(accountTabs(), 0);
    EXPECT_TRUE(window->windowIcon().isNull());

    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Being exposed is only the trigger; the parts are added afterwards, so pending work has to
    // run before they are counted.
    settle();
    EXPECT_EQ(content->findChildren<URLView *>().size(), 1);
    EXPECT_EQ(content->findChildren<MsgBackView *>().size(), 1);
    EXPECT_EQ(accountTabs(), 1);
    EXPECT_FALSE(window->windowIcon().isNull());
}

TEST_F(AppDelegateGui, LanguageSwitchRetitlesTheWindowAndItsMenu)
{
    // No page or window is rebuilt here: the existing widgets, the menu and the request header
    // must all follow the switch by themselves.
    MultiLanguageManager::shared().setLanguage(InterfaceLanguage::en);
    EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("Velto Accelerator"));
    EXPECT_EQ(mainVC()->mainButton()->text(), QStringLiteral("Connect"));
    QStringList titles;
    for (QAction *action : delegate->statusMenu()->actions())
        titles << action->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Quit")));
    EXPECT_EQ(VQNetWork::shared().header().value(QStringLiteral("language")), QStringLiteral("en"));

    MultiLanguageManager::shared().setLanguage(InterfaceLanguage::zhHant);
    EXPECT_EQ(mainVC()->mainButton()->text(), QStringLiteral("開始加速"));
}

TEST_F(AppDelegateGui, QuittingWithTheTunnelOffEndsAtOnce)
{
    // The tunnel is off after SetUp(), so there is nothing to wait for and the exit is recorded
    // before terminate() returns.
    delegate->terminate(0);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(AppDelegateGui, QuittingStopsTheTunnelAndWaitsForIt)
{
    // Writing the field directly posts no notification, unlike set(), so the delegate first meets
    // this status inside terminate().
    tunnel->status = VPNStatus::on;
    delegate->terminate(0);
    EXPECT_EQ(tunnel->stops, 1);
    // The fake tunnel's stop() goes only as far as disconnecting unless stopEndsAtOnce is set,
    // which keeps the exit pending until the test reports off.
    EXPECT_EQ(tunnel->status, VPNStatus::disconnecting);
    EXPECT_TRUE(exits.empty());
    delegate->terminate(0); // a second request changes nothing
    EXPECT_EQ(tunnel->stops, 1);

    tunnel->set(VPNStatus::off);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(AppDelegateGui, QuittingWaitsForTheTunnelOnlyAFewSeconds)
{
    tunnel->status = VPNStatus::on;
    delegate->terminate(0);
    // One millisecond short of the limit must not end the program; the next single millisecond
    // reaches the limit exactly. The fixture's time is moved by hand, so nothing really waits.
    time->advance(AppDelegate::kTunnelStopWaitMs - 1);
    EXPECT_TRUE(exits.empty());
    time->advance(1);
    EXPECT_EQ(exits, std::vector<int>{0});
    // The recorded exit returns instead of ending the process, so the delegate is still there to
    // hear this notification and must not exit a second time.
    tunnel->set(VPNStatus::off); // late: nothing more
    EXPECT_EQ(exits.size(), 1u);
}

TEST_F(AppDelegateGui, TheFifthVersionClickClearsTheDataOnTheWayOut)
{
    CryptStore &processStore = Store::shared().cryptStore();
    // The value is the first argument and the key the second.
    processStore.setString(QStringLiteral("kept"), QStringLiteral("shellTestKey"));
    tunnel->status = VPNStatus::on;

    // One click fewer than the limit: with five clicks needed, this makes four, which must neither
    // stop the tunnel nor touch the store.
    for (int i = 0; i < MainVC::kVersionClicksToClear - 1; ++i)
        click(mainVC()->versionButton());
    EXPECT_EQ(tunnel->stops, 0);
    EXPECT_EQ(processStore.string(QStringLiteral("shellTestKey")), QStringLiteral("kept"));
    click(mainVC()->versionButton()); // the fifth: no question
    EXPECT_EQ(topPage<MessageBoxVC>(), nullptr);

    // The tunnel goes down before anything is removed.
    EXPECT_EQ(tunnel->stops, 1);
    EXPECT_EQ(processStore.string(QStringLiteral("shellTestKey")), QStringLiteral("kept"));
    // The off status releases the rest of the way out: the data is cleared and the exit is
    // recorded, both within this call.
    tunnel->set(VPNStatus::off);
    EXPECT_EQ(processStore.string(QStringLiteral("shellTestKey")), QString());
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(AppDelegateGui, ClosingTheWindowWithoutAStatusItemQuits)
{
    // The expectation below holds only without a status item, so the test stops here if there is
    // one.
    ASSERT_EQ(delegate->statusItem(), nullptr); // no tray on this platform
    delegate->window()->close();
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(AppDelegateGui, ReopeningShowsTheHiddenWindow)
{
    // The window is hidden again before the second way back, so that reopening and the status
    // click are each proved on their own.
    delegate->window()->hide();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(delegate->window()->isVisible());
    delegate->window()->hide();
    delegate->onClickStatus();
    EXPECT_TRUE(delegate->window()->isVisible());
}

TEST_F(AppDelegateGui, SignInGuardAsksTheSessionAndOpensTheCodeSignIn)
{
    // Collects the messages of the notices showing at this moment. It is called anew on each poll,
    // as a notice may appear only after the guard has returned.
    auto notices = [this] {
        QStringList texts;
        for (HUD *hud : delegate->window()->contentView()->findChildren<HUD *>())
            if (hud->isShowing())
                texts << hud->message();
        return texts;
    };
    // Signed out: a notice, or the code sign-in page when one is asked for.
    EXPECT_FALSE(checkNetworkAndLogin(false));
    EXPECT_TRUE(testenv::waitUntil([&] { return notices().contains(QStringLiteral("请先登录")); }, 2000));
    EXPECT_EQ(topPage<CodeLoginVC>(), nullptr);
    // The answer is still no although the sign-in page opens: the caller must not go on as if the
    // user had signed in.
    EXPECT_FALSE(checkNetworkAndLogin(true));
    EXPECT_NE(topPage<CodeLoginVC>(), nullptr);
    // Dismissed so that the last check of this test can only find a page opened while signed in.
    topPage<CodeLoginVC>()->dismiss(false);

    // Signed in: yes, with nothing shown.
    signIn();
    EXPECT_TRUE(checkNetworkAndLogin(false));
    EXPECT_TRUE(checkNetworkAndLogin(true));
    EXPECT_EQ(topPage<CodeLoginVC>(), nullptr);
}

TEST_F(AppDelegateGui, TheProxyMenuIsMadeOnDemandAndQuittingPutsTheDesktopProxyBack)
{
    // The start-up attaches no proxy menu to the status item.
    for (QAction *action : delegate->statusMenu()->actions())
        EXPECT_NE(action->text(), QStringLiteral("打开代理"));
    // This program accepts any arguments and reports success, so the helper believes its changes
    // worked while the real desktop stays untouched.
    ProxyConfHelper::setToolPath(QStringLiteral("/bin/true"));
    ProxyMenuActions *menu = delegate->proxyMenu();
    // The second call must return the menu made by the first, not build another.
    EXPECT_EQ(delegate->proxyMenu(), menu);
    // Even switching the proxy off counts as a change to the desktop, which gives the way out
    // something to put back.
    ASSERT_TRUE(ProxyConfHelper::disableProxy());
    EXPECT_TRUE(ProxyConfHelper::changedDesktop());
    delegate->terminate(0);
    EXPECT_FALSE(ProxyConfHelper::changedDesktop());
    EXPECT_EQ(exits, std::vector<int>{0});
    ProxyConfHelper::setToolPath(QString());
    ProxyConfHelper::forgetDesktopStateForTesting();
}

namespace {

// The desktop's proxy settings before the proxy is switched on: GNOME's keys
// as (schema suffix, key, value in gsettings' own text form).
struct PriorDesktop
{
    const char *name;
    // Applied in this order, so the mode comes after the hosts, ports or address it relies on. An
    // empty suffix means the main proxy schema itself.
    std::vector<std::array<const char *, 3>> keys;
};

// The values are chosen to be hard to carry through unchanged. The web host contains an apostrophe
// and is therefore in double quotes; the https host has spaces, non-Latin letters and a backslash,
// written as four in C++, two in gsettings' text and one in the value. The first entry sets
// nothing and so covers the defaults.
const PriorDesktop kPriorDesktops[] = {
    {"none", {}},
    {"manual",
     {{".socks", "host", "'socks.example'"},
      {".socks", "port", "1080"},
      {".http", "host", "\"web'proxy\""},
      {".http", "port", "3128"},
      {".https", "host", "'secure proxy \\\\ 代理'"},
      {".https", "port", "3129"},
      {"", "mode", "'manual'"}}},
    {"auto-http", {{"", "autoconfig-url", "'http://user:pw@pac.example:8080/proxy.pac?x=1'"}, {"", "mode", "'auto'"}}},
    {"auto-file", {{"", "autoconfig-url", "'file:///home/someone/my proxy.pac'"}, {"", "mode", "'auto'"}}},
};

// With menu the exit function is called through the Quit item; with aboutToQuit the event loop
// just ends and that function is never reached.
enum class QuitPath { menu, aboutToQuit };

// The proxy switched on in global mode with the real system-proxy tool on
// GNOME's keyfile settings backend in the test's home, the real ss-local and
// privoxy, then the program left by each way out.
class ProxyQuitE2E : public AppDelegateGui, public ::testing::WithParamInterface<std::tuple<int, QuitPath>>
{
protected:
    void SetUp() override
    {
        // Skipping happens before anything is changed, and leaves m_savedEnv empty, which
        // TearDown() relies on.
        if (QStandardPaths::findExecutable("gsettings").isEmpty() || QStandardPaths::findExecutable("ss-local").isEmpty() ||
            QStandardPaths::findExecutable("privoxy", {"/usr/sbin", "/usr/bin"}).isEmpty())
            GTEST_SKIP() << "needs gsettings, ss-local and privoxy (scripts/install-deps.sh)";
        ASSERT_TRUE(m_home.isValid());
        // Saved before the first overwrite. A variable that was not set comes back as a null
        // array, which differs from one set to an empty text.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "GSETTINGS_BACKEND"})
            m_savedEnv.append({name, qgetenv(name)});
        qputenv("HOME", m_home.path().toUtf8());
        // The XDG variables are set as well as HOME, because values inherited from the session
        // would take precedence over the folders under HOME.
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (m_home.path() + "/.local/share").toUtf8());
        qputenv("XDG_STATE_HOME", (m_home.path() + "/.local/state").toUtf8());
        // The keyfile backend stores the settings in a file below the configuration folder, so the
        // user's own desktop settings are not changed.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        ProxySettings::setFileForTesting(m_home.path() + "/proxy.conf");
        ServerProfileManager::resetForTesting();
        ProxyConfHelper::forgetDesktopStateForTesting();
        ProxyConfHelper::setToolPath(QStringLiteral(VELTO_PROXY_CONF_TOOL));
        AgentControl::shared().setBackend(AgentControl::Backend::supervisor);
        // Runs last, so the delegate is built with the test's home, settings file and tool already
        // in place.
        AppDelegateGui::SetUp();
    }
    void TearDown() override
    {
        // Nothing was saved, so SetUp() left early and the base fixture was never set up; tearing
        // it down would act on objects that do not exist.
        if (m_savedEnv.isEmpty())
            return;
        // The delegate goes first and the environment is restored last, so whatever runs in
        // between still works on the test's home.
        AppDelegateGui::TearDown();
        AgentControl::shared().stopAll();
        ProxyConfHelper::stopPACServer();
        ProxyConfHelper::setToolPath(QString());
        ProxyConfHelper::forgetDesktopStateForTesting();
        ServerProfileManager::resetForTesting();
        ProxySettings::setFileForTesting(QString());
        for (const auto &[name, value] : m_savedEnv)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    // Runs gsettings in the test's environment and returns its output without the final line
    // break. Failures are reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    static QString gsettings(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStandardPaths::findExecutable("gsettings"), arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    // Every key the client may change, as gsettings prints it.
    static QStringList desktopState() { return desktopProxyKeys(&gsettings); }

    QTemporaryDir m_home;
    QList<std::pair<const char *, QByteArray>> m_savedEnv;
};

TEST_P(ProxyQuitE2E, QuittingPutsTheDesktopProxyBackExactlyAndStopsTheLocalProxies)
{
    const PriorDesktop &prior = kPriorDesktops[std::get<0>(GetParam())];
    // For example, ".socks", "host" and "'socks.example'" set the key host of
    // org.gnome.system.proxy.socks. No shell is involved, so the quotes reach gsettings as
    // written.
    for (const auto &[suffix, key, value] : prior.keys)
        gsettings({"set", QStringLiteral("org.gnome.system.proxy") + QLatin1String(suffix), key, value});
    const QStringList before = desktopState();

    useFreeProxyPorts();
    ProxySettings &s = ProxySettings::shared();
    s.setProxyRunningMode("global");
    ServerProfile server;
    server.serverHost = "127.0.0.1";
    // No server is started on this port: the test sends no traffic and looks only at settings and
    // processes.
    server.serverPort = quint16(freePort());
    server.password = "quit-test";
    server.method = "aes-256-gcm";
    ServerProfileManager::shared().profiles = {server};
    ServerProfileManager::shared().save();

    ProxyMenuActions *menu = delegate->proxyMenu();
    menu->toggleRunning();
    ASSERT_TRUE(s.proxyOn());
    const QStringList on = desktopState();
    EXPECT_TRUE(on.contains(QStringLiteral("org.gnome.system.proxy mode = 'manual'"))) << on.join('\n').toStdString();
    EXPECT_TRUE(on.contains(QStringLiteral("org.gnome.system.proxy.https port = %1").arg(s.httpListenPort())));
    // The process ids are taken while both programs run, so that their real end can be checked
    // after the agent no longer lists them.
    const qint64 ssLocal = AgentControl::shared().processId("velto-ss-local");
    const qint64 privoxy = AgentControl::shared().processId("velto-privoxy");
    ASSERT_TRUE(processAlive(ssLocal));
    ASSERT_TRUE(processAlive(privoxy));

    if (std::get<1>(GetParam()) == QuitPath::menu) {
        QAction *quit = delegate->statusMenu()->actions().last();
        // Makes sure the last item really is Quit before it is triggered.
        ASSERT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));
        quit->trigger();
        EXPECT_EQ(exits, std::vector<int>{0});
    } else {
        // A session end: the event loop ends without the menu's way out.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        // exec() emits aboutToQuit as it ends and then returns, so the checks below run in the
        // same process.
        QCoreApplication::exec();
        EXPECT_TRUE(exits.empty());
    }
    // Compared at once, without waiting: the desktop must be back by the time either way out has
    // returned.
    EXPECT_EQ(desktopState(), before);
    EXPECT_FALSE(AgentControl::shared().isRunning("velto-ss-local"));
    EXPECT_FALSE(AgentControl::shared().isRunning("velto-privoxy"));
    // The agent may already report the programs as stopped while the processes are still ending,
    // hence the wait.
    EXPECT_TRUE(testenv::waitUntil([&] { return !processAlive(ssLocal) && !processAlive(privoxy); }));
}

// Four prior desktops times two ways out give eight tests.
INSTANTIATE_TEST_SUITE_P(PriorDesktops, ProxyQuitE2E,
                         ::testing::Combine(::testing::Range(0, int(std::size(kPriorDesktops))),
                                            ::testing::Values(QuitPath::menu, QuitPath::aboutToQuit)),
                         [](const ::testing::TestParamInfo<std::tuple<int, QuitPath>> &info) {
                             std::string name = kPriorDesktops[std::get<0>(info.param)].name;
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "auto-http" with the menu becomes "auto_http_menu".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + (std::get<1>(info.param) == QuitPath::menu ? "_menu" : "_aboutToQuit");
                         });

// When the desktop's settings cannot be put back as they were, the proxy is
// switched off rather than left pointing at the stopped local proxy.
TEST_F(AppDelegateGui, ADesktopThatCannotBeRestoredIsSwitchedOffWithANotice)
{
    QTemporaryDir dir;
    const QString tool = dir.path() + "/tool";
    // The script logs each call to a file beside itself before it decides the result, so refused
    // calls appear in the log too.
    QFile script(tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Prints no state, refuses a restore, records every other call.
    script.write("#!/bin/sh\n"
                 "echo \"$*\" >> \"$0.calls\"\n"
                 "case \"$1 $2\" in \"--print-state \"*) exit 1;; \"--mode restore\") exit 1;; esac\n"
                 "exit 0\n");
    // Closing flushes the text and ends the write access; Linux refuses to run a file that is
    // still open for writing.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ProxyConfHelper::setToolPath(tool);
    QList<QStringList> notices;
    delegate->proxyMenu(); // made: the way out puts the desktop back
    // Keeps the first and third arguments. The presenter refers to a local list, so it has to be
    // removed before the test returns.
    UserNotice::setPresenter([&](const QString &t, const QString &, const QString &x) { notices.append({t, x}); });
    // Must succeed although the tool cannot print the earlier state; otherwise the way out would
    // have nothing to undo.
    ASSERT_TRUE(ProxyConfHelper::enableGlobalProxy());
    delegate->terminate(0);
    QFile calls(tool + ".calls");
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(calls.readAll()).trimmed().split('\n');
    // The last call decides: after the refused restore the proxy is switched off, and nothing may
    // change the desktop after that.
    EXPECT_EQ(lines.last(), QStringLiteral("--mode off"));
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last().first(), ProxyTexts::text("The desktop proxy could not be put back as it was."));
    EXPECT_FALSE(ProxyConfHelper::changedDesktop());
    UserNotice::setPresenter({});
    ProxyConfHelper::setToolPath(QString());
    ProxyConfHelper::forgetDesktopStateForTesting();
}

} // namespace
