/*
 * Starts the search for an API base on a pool thread and, from its completion, sends the launch
 * requests one after another. A separate network monitor, created once, prompts the same
 * DomainManager to search again when the network is reachable. The two entry points do not call
 * each other.
 */
#include "StartUpRequests.h"

#include <QThreadPool>

#include <memory>

#include "AppConfig.h"
#include "DomainManager.h"
#include "GameListModel.h"
#include "GameManager.h"
#include "LogManager.h"
#include "LoginManager.h"
#include "Reachability.h"
#include "ReachabilityManager.h"
#include "RemoteConfigManager.h"
#include "VQNetWork.h"

namespace {

void step(const char *name)
{
    printLine({QStringLiteral("start-up request:"), QString::fromLatin1(name)});
}

// Runs once the first API base has answered.
void afterDomain()
{
    ReachabilityManager::shared().startMonitoring(QString::fromLatin1(kReachabilityHost));

    step("user information");
    // Empty callbacks: neither success nor failure of this reply affects the steps below.
    LoginManager::shared().fetchServerTime([] {}, [](const QString &) {});

    step("remote configuration");
    RemoteConfigManager &config = RemoteConfigManager::shared();
    config.getConfig([] {}, [](const QString &) {});

    step("game files");
    GameManager &games = GameManager::shared();
    // The address is put together here, after the search, because apiBaseURL() is read at this
    // moment. The captured reference names the shared manager, not a local, so it stays valid when
    // the reply comes after this function has returned.
    VQNetWork::shared().sendRequest<GameListModel>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/game/GetGameFiles"),
        VQNetWork::Method::Post, {}, [&games](const NetworkResult<GameListModel> &result) {
            games.handleGameFiles(result, [] {}, [](const QString &) {});
        });

    step("version check");
    config.checkVersionUpdate();

    step("install report");
    config.reportInstall();
}

} // namespace

void startUpRequests()
{
    logInfo({QStringLiteral("程序启动")});

    DomainManager &domains = DomainManager::shared();
    QThreadPool::globalInstance()->start([&domains] {
        // The completion runs on the main thread, where replies are delivered.
        domains.getDomain([] { afterDomain(); });
    });
}

void watchNetworkForFailover()
{
    // Until a base answers, a change of the network tries them again at once
    // instead of waiting for the next round.
    static const std::shared_ptr<Reachability> networkWatch = [] {
        std::shared_ptr<Reachability> monitor = Reachability::create(QString::fromLatin1(kReachabilityHost));
        if (monitor) {
            // The monitor is its own context, so the connection ends with it. A change to
            // unreachable arrives here as well and is ignored.
            QObject::connect(monitor.get(), &Reachability::reachabilityChanged, monitor.get(), [](Reachability *m) {
                if (m && m->isReachable())
                    DomainManager::shared().retryNow();
            });
        }
        // A null monitor is kept too: the static is initialised once, so later calls do not try to
        // create another.
        return monitor;
    }();
    Q_UNUSED(networkWatch);
}
