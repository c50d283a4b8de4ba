#include "HelpManagerControl.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdio>

#include "HBManager.h"
#include "HUD.h"
#include "HelpManager.h"
#include "LogManager.h"
#include "PerformOnce.h"
#include "StartupGate.h"
#include "base/Uuid.h"
#include "Localized.h"

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "HelpManagerControl";
// The longest the controller's creation waits for the main window.
constexpr int kWindowWaitMs = 5000;
} // namespace

void HelpManagerControl::createInBackground()
{
    // A fresh token each time: the block runs on every call, and the shell
    // calls this once per launch.
    performOnce(makeUUIDString(), [this] {
        std::puts("Do This Once!");
        std::fflush(stdout);
        QThreadPool::globalInstance()->start([this] {
            // The controller's libraries (the tunnel core) load once the
            // main window is on screen.
            StartupGate::waitOpen(kWindowWaitMs);
            HelpManager &controller = HelpManager::shared();
            // Why a start failed (or a tunnel was lost) is the user's to read.
            QObject::connect(&controller, &HelpManager::connectFailed, QCoreApplication::instance(),
                             [](const QString &message) {
                                 HUD::post(Localized::text(kTexts, message), HUD::UIStyle::text(), true, 1.5);
                             });
            m_created = true;
            std::puts("init Stop");
            std::fflush(stdout);
        });
    });
}

VPNStatus HelpManagerControl::vpnStatus() const
{
    return m_created ? HelpManager::shared().vpnStatus() : VPNStatus::off;
}

void HelpManagerControl::setWayModel(const WayModel &way)
{
    HelpManager::shared().setWayModel(way);
    m_created = true;
}

void HelpManagerControl::start()
{
    HelpManager::shared().start();
    m_created = true;
}

void HelpManagerControl::stop()
{
    if (!m_created) {
        // No controller yet: no tunnel can be up, and creating one now would
        // only run the helper install on the way out.
        logInfo({QStringLiteral("停止加速")});
        return;
    }
    HelpManager::shared().stop();
}

void HelpManagerControl::startHeartbeat(const WayModel &way, const GameZoneModel &zone)
{
    HBManager::shared().start(way, zone);
}
