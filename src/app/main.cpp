// Velto: the desktop client.

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <memory>
#include <optional>

#include "AppDelegate.h"
#include "AppFont.h"
#include "AppInfo.h"
#include "BtBridge.h"
#include "ChannelManager.h"
#include "InterfaceTranslator.h"
#include "Keychain.h"
#include "DeploymentSettings.h"
#include "LogManager.h"
#include "LoginManager.h"
#include "MultiLanguageManager.h"
#include "SingleInstance.h"
#include "StartupTrace.h"
#include "UnixSignalWatcher.h"

namespace {

// The settings file is missing or unreadable: one clear message naming it.
void reportSettingsError(const QString &error)
{
    const QString text = QStringLiteral("Velto cannot start: %1").arg(error);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    logInfo({QStringLiteral("deployment settings:"), error});
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("Velto"), text);
}

// Start-up work done on its own thread while the main thread goes on; the
// main thread waits for its result where it needs it, and for the thread
// before leaving.
class SideTask
{
public:
    template <typename Work>
    explicit SideTask(Work work) : m_thread(QThread::create(std::move(work)))
    {
        m_thread->start();
    }
    ~SideTask() { m_thread->wait(); }
    SideTask(const SideTask &) = delete;
    SideTask &operator=(const SideTask &) = delete;

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace

int main(int argc, char *argv[])
{
    StartupTrace::begin();
    QCoreApplication::setApplicationName(QStringLiteral("Velto"));
    QCoreApplication::setApplicationVersion(AppInfo::shortVersion());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    LogManager::shared();
    // The font list (fontconfig reads its configuration and every font) is
    // made on the side; the first text measured waits for it.
    SideTask fonts([] {
        AppFont::cjkFamily();
        StartupTrace::mark("fonts-listed");
    });
    StartupTrace::mark("app-created");
    // The keyring's library is loaded by its own thread meanwhile; the stored
    // session's read below finds it there.
    Keychain::prepareSystemKeyring();

    // One client per user: a second start brings the first one forward.
    SingleInstance instance;
    if (!instance.claim())
        return 0;

    StartupTrace::mark("instance-claimed");
    QString error;
    const bool settingsLoaded = DeploymentSettings::shared().ensureLoaded(&error);
    if (!settingsLoaded) {
        AppDelegate::applyLightAppearance();
        reportSettingsError(error);
        return 1;
    }

    StartupTrace::mark("settings-loaded");
    // On the side while the main thread goes on: the keyring's answer for
    // the stored session; the texts of the other languages and the
    // distribution channel (stored on a first start; the first request's
    // headers carry it, the window does not wait for it).
    std::optional<SideTask> storedSession(std::in_place, [] { LoginManager::readStoredSessionAhead(); });
    SideTask textsAndChannel([] {
        InterfaceTranslator::installTexts();
        ChannelManager::shared();
    });
    BtBridge::setDomainLookup(BtBridge::coreDomainLookup());
    // The session registers itself with the request pipeline.
    LoginManager::shared();
    storedSession.reset();
    StartupTrace::mark("session-loaded");
    // The "language" header and the interface texts follow the chosen language.
    MultiLanguageManager::shared().apply();
    StartupTrace::mark("session-ready");
    // Waits for the font list, if it is not made yet.
    AppDelegate::applyLightAppearance();
    StartupTrace::mark("appearance-set");

    AppDelegate delegate;
    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &delegate,
                     [&delegate](int) { delegate.terminate(0); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate,
                     &AppDelegate::applicationShouldHandleReopen);
    delegate.applicationDidFinishLaunching();
    StartupTrace::mark("launched");
    return app.exec();
}
