#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "MainWindow.h"
#include "base/TimeSource.h"

class LaunchAtLoginController;
class ProxyMenuActions;
class QAction;
class QActionGroup;
class QMenu;
class QSystemTrayIcon;

// The application's delegate: the launch (the connection controller created
// in the background, the status item, the fixed main window with the main
// page, the services the lower subsystems need registered, the start-up
// requests), bringing the window forward, and the one way out of the
// program, which stops the tunnel and waits for it (a few seconds at most)
// before the process ends. Main thread.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kTunnelStopWaitMs = 5000;

    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The delegate the program runs with (null before one exists).
    static AppDelegate *shared();
    // The light appearance (Fusion with its light palette) and the client's
    // font, whatever the desktop's theme.
    static void applyLightAppearance();

    void applicationDidFinishLaunching();
    // The launch sequence: connection controller, status item, windows.
    void initApp();
    // The main window with the main page, then the start-up requests.
    void startWindows();

    MainWindow *window() const { return m_window; }
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    LaunchAtLoginController *launchAtLoginController() const { return m_launchAtLoginController; }
    // The menu of the status item, also offered on the main page (right click).
    QMenu *statusMenu() const { return m_statusMenu; }
    bool isTerminating() const { return m_terminating; }
    // The proxy client's menu actions and link handler, made on first use.
    // The start-up attaches the menu nowhere and registers no link handler.
    ProxyMenuActions *proxyMenu();

    // Tests: how the process ends (default: leave the event loop with the
    // code), how long the tunnel stop is waited for, and whether the start-up
    // requests run.
    void setExitFunction(std::function<void(int)> exit) { m_exit = std::move(exit); }
    void setTunnelStopWaitMs(qint64 ms) { m_tunnelStopWaitMs = ms; }
    void setRunsStartUpRequests(bool runs) { m_runsStartUpRequests = runs; }

public Q_SLOTS:
    // The status item's click: the main window comes forward (not activated).
    void onClickStatus();
    // A second start of the program: the main window comes forward, active.
    bool applicationShouldHandleReopen();
    // The normal way out: the tunnel is stopped and waited for (bounded),
    // then the event loop ends with exitCode.
    void terminate(int exitCode = 0);
    // The same, removing every stored value once the tunnel is down.
    void clearDataAndTerminate();
    // Stops the tunnel (waiting for it, bounded) and then removes every stored
    // value and the cached game and route files; done(true) once all of it
    // is gone, done(false) when the tunnel did not stop in time or something
    // could not be removed. The program keeps running.
    void clearLocalData(std::function<void(bool cleared)> done);
    // Removes every stored value and the cached game and route files (the
    // log files stay); false when something could not be removed.
    static bool clearStoredData();
    // The application is quitting by another way (a session end): the same
    // bounded wait for the tunnel, in a local event loop.
    void applicationWillTerminate();
    void showSettings();

Q_SIGNALS:
    // Every step before leaving is done.
    void terminationFinished(int exitCode);

private:
    void installServices();
    void createStatusItem();
    void buildStatusMenu();
    void retranslateMenu();
    void windowCloseRequested();
    // What the window does not need to open: run once it is on screen and
    // painted.
    void windowShown();
    void tunnelStateChanged();
    void finishTermination();

    LaunchAtLoginController *m_launchAtLoginController = nullptr;
    ProxyMenuActions *m_proxyMenu = nullptr;
    QPointer<MainWindow> m_window;
    QSystemTrayIcon *m_statusItem = nullptr;
    QMenu *m_statusMenu = nullptr;
    QMenu *m_languageMenu = nullptr;
    QActionGroup *m_languageGroup = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_launchAtLoginAction = nullptr;
    QAction *m_quitAction = nullptr;

    std::function<void(int)> m_exit;
    qint64 m_tunnelStopWaitMs = kTunnelStopWaitMs;
    bool m_runsStartUpRequests = true;
    bool m_windowShown = false;
    bool m_terminating = false;
    bool m_finished = false;
    bool m_clearData = false;
    int m_exitCode = 0;
    TimeSource::TaskId m_stopDeadline = 0;
    quint64 m_tunnelObserver = 0;
    // A clearing that waits for the tunnel.
    std::function<void(bool)> m_clearDone;
    TimeSource::TaskId m_clearDeadline = 0;
    quint64 m_clearObserver = 0;
};
