/*
 * Fetches the remote configuration, measures the latency of the areas it lists, and handles the
 * version check and the install report. getConfig() stores the parsed reply under the mutex and
 * bumps m_generation; measureAreas() then starts one pool task per area, and each task writes its
 * result back only while the generation still matches. areaPingParameter() encodes whatever
 * results have arrived by then. The user interface may be absent, so it is tested before use.
 */
#include "RemoteConfigManager.h"

#include <QScopeGuard>

#include "base/MainThreadObject.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QThreadPool>
#include <QUrl>

#include "AppConfig.h"
#include "AppInfo.h"
#include "ChannelManager.h"
#include "base/NotificationNames.h"
#include "base/NotificationCenter.h"
#include "RemoteConfigUi.h"
#include "Store.h"
#include "base/StringHelper.h"
#include "VQNetWork.h"

namespace {

const QString kNetworkError = QStringLiteral("网络错误,请重试");
constexpr double kMinHeartbeat = 10.0;
constexpr double kMaxHeartbeat = 3600.0;

// setAddress() parses the text without a name lookup, so a host name gives false. A scoped IPv6
// address such as "fe80::1%en0" would parse, hence the extra test for the percent sign.
bool isIpLiteral(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && !text.contains(QLatin1Char('%'));
}

} // namespace

RemoteConfigManager &RemoteConfigManager::shared()
{
    // The instance is never deleted here, so pool tasks and reply handlers that capture this do
    // not outlive it.
    static RemoteConfigManager *instance = onMainThread(new RemoteConfigManager);
    return *instance;
}

RemoteConfigManager::RemoteConfigManager()
{
    m_bootPageModel = Store::shared().cryptStore().object<BootPageModel>(bootKey, BootPageModel{});
}

MyConfig RemoteConfigManager::model() const
{
    QMutexLocker lock(&m_mutex);
    return m_model;
}

std::vector<ADModel> RemoteConfigManager::adModel() const
{
    QMutexLocker lock(&m_mutex);
    return m_adModel;
}

void RemoteConfigManager::setAdModel(std::vector<ADModel> entries)
{
    QMutexLocker lock(&m_mutex);
    m_adModel = std::move(entries);
}

BootPageModel RemoteConfigManager::bootPageModel() const
{
    QMutexLocker lock(&m_mutex);
    return m_bootPageModel;
}

double RemoteConfigManager::heartbeatInterval() const
{
    QMutexLocker lock(&m_mutex);
    const double seconds = m_model.pingtime;
    // NaN is the one value unequal to itself, and qBound cannot order it, so it gets the default
    // first. Otherwise 5 becomes 10 and 7200 becomes 3600.
    if (!(seconds == seconds)) // NaN
        return 90.0;
    return qBound(kMinHeartbeat, seconds, kMaxHeartbeat);
}

void RemoteConfigManager::setModelForTesting(const MyConfig &model)
{
    QMutexLocker lock(&m_mutex);
    m_model = model;
    // The bump makes probes still running for the former record drop their results.
    ++m_generation;
}

void RemoteConfigManager::setAdModelForTesting(const std::vector<ADModel> &ads)
{
    QMutexLocker lock(&m_mutex);
    m_adModel = ads;
}

void RemoteConfigManager::getConfig(std::function<void()> success, std::function<void(const QString &)> failure)
{
    // Stays empty without an interface, so it is tested before the call. The failure returns below
    // do not call it and leave the indicator to its own time limit.
    std::function<void()> dismiss;
    if (auto ui = RemoteConfigUi::shared())
        dismiss = ui->showProgress(QStringLiteral("请稍后"), 1.5);
    VQNetWork::shared().sendRequest<MyConfig>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/Config/GetConfig"),
        VQNetWork::Method::Post, {},
        [this, dismiss, success, failure](const NetworkResult<MyConfig> &result) {
            if (result.isArray()) {
                // A list is not a configuration: the caller hears of the failure.
                if (failure)
                    failure(kNetworkError);
                return;
            }
            if (result.isFailure()) {
                if (failure)
                    failure(result.failureMessage(kNetworkError));
                return;
            }
            MyConfig config = result.object;
            // The area list arrives as JSON text inside a string and is parsed a second time here.
            // Text that yields no list gives an empty vector.
            config.area_ip = mapArray<AreaIP>(config.areaList).value_or(std::vector<AreaIP>());
            {
                QMutexLocker lock(&m_mutex);
                m_model = config;
                ++m_generation;
            }
            // Must follow the replacement of m_model, from which it copies the areas. It only
            // queues the probes, so success may run while the ping fields are still unfilled.
            measureAreas(dismiss);
            if (success)
                success();
            NotificationCenter::defaultCenter().post(NotificationName::remoteConfig());
        });
}

void RemoteConfigManager::measureAreas(std::function<void()> dismissProgress)
{
    std::vector<AreaIP> areas;
    quint64 generation;
    {
        // The list and the generation are copied under one lock, so that each index belongs to
        // that generation.
        QMutexLocker lock(&m_mutex);
        areas = m_model.area_ip;
        generation = m_generation;
    }
    auto ui = RemoteConfigUi::shared();
    for (size_t i = 0; i < areas.size(); ++i) {
        const QString ip = areas[i].ip;
        // The probe blocks, so it runs before the mutex is taken and readers of the record do not
        // wait for it.
        QThreadPool::globalInstance()->start([this, i, ip, generation, ui] {
            // Only an IP literal is probed; anything else counts as no answer.
            const int ms = (ui && isIpLiteral(ip)) ? ui->measureLatency(ip) : 500;
            // If probes start at generation 1 and a new fetch makes it 2, their results are
            // dropped, since index i may name another area by then. A result of 35 is stored as
            // "35ms".
            QMutexLocker lock(&m_mutex);
            if (m_generation == generation && i < m_model.area_ip.size())
                m_model.area_ip[i].ping = QString::number(ms) + QStringLiteral("ms");
        });
        // Dismisses once the last probe is queued, not when it has finished. With an empty list
        // the loop never gets here, and the indicator runs out by itself.
        if (i + 1 == areas.size() && dismissProgress)
            dismissProgress();
    }
}

std::optional<QString> RemoteConfigManager::areaPingParameter() const
{
    std::vector<ReqAreaIP> entries;
    {
        // Copies the entries under the lock; the JSON and base64 work below runs without it.
        QMutexLocker lock(&m_mutex);
        for (const AreaIP &area : m_model.area_ip)
            entries.push_back(ReqAreaIP{area.id, area.ip, area.ping});
    }
    nlohmann::json list;
    VQMap::write(list, entries);
    return QString::fromLatin1(QByteArray::fromStdString(list.dump()).toBase64());
}

void RemoteConfigManager::checkVersionUpdate(std::function<void()> done)
{
    VQNetWork::shared().sendRequest<VersionListModel>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/version/update"),
        VQNetWork::Method::Post, {{QStringLiteral("version_code"), AppInfo::buildVersion()}},
        [this, done](const NetworkResult<VersionListModel> &result) {
            // Runs done on every way out of the handler: after a failed reply, an empty list, or
            // the call to showUpdate().
            const auto finished = qScopeGuard([&] {
                if (done)
                    done();
            });
            if (!result.isObject() || result.object.list.empty())
                return;
            VersionModel best;
            // Finds the highest code by number, since as text "99" would rank above "120". The
            // comparison is strict, so of two entries with the same code the earlier one stays.
            for (const VersionModel &entry : result.object.list)
                if (StringHelper::integerValue(best.version_code) < StringHelper::integerValue(entry.version_code))
                    best = entry;
            // An equal or higher running build offers nothing.
            if (StringHelper::integerValue(AppInfo::buildVersion()) < StringHelper::integerValue(best.version_code))
                showUpdate(best);
        });
}

void RemoteConfigManager::showUpdate(const VersionModel &version)
{
    auto ui = RemoteConfigUi::shared();
    if (!ui)
        return;
    const bool forced = version.type == QLatin1String("1");
    // The box keeps the two actions; they hold the interface weakly, so an
    // interface that keeps its box does not keep itself alive.
    const std::weak_ptr<RemoteConfigUi> weakUi = ui;
    auto download = [weakUi, version] {
        const auto ui = weakUi.lock();
        if (!ui)
            return;
        // Only a strictly valid http or https address with a host is opened; a file address or a
        // bare path leaves the client running.
        const QUrl url(version.download_url, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        const bool usable = url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
        // Quit only once the download page is really open; otherwise the
        // user would lose the client without getting the update.
        if (usable && ui->openUrl(url))
            ui->terminateApplication();
    };
    // Declining a forced update ends the application; declining an optional one does nothing.
    auto decline = [weakUi, forced] {
        const auto ui = weakUi.lock();
        if (ui && forced)
            ui->terminateApplication();
    };
    ui->showUpdateBox(version.describe, QStringLiteral("去下载"), download, decline);
}

void RemoteConfigManager::reportInstall(std::function<void()> done)
{
    CryptStore &store = Store::shared().cryptStore();
    if (store.boolValue(installKey, false)) {
        if (done)
            done();
        return;
    }
    VQNetWork::shared().sendRequest<VersionListModel>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/channel/install"),
        VQNetWork::Method::Post, {{QStringLiteral("channel"), ChannelManager::shared().channel()}},
        [this, done](const NetworkResult<VersionListModel> &result) {
            // The flag is set only after an object reply, so a failed report is sent again on the
            // next call.
            if (result.isObject())
                Store::shared().cryptStore().setBool(true, installKey);
            if (done)
                done();
        });
}
