/*
 * Fetches the lines of the current game zone, settles which one is in use, and saves zone and line
 * in a CryptStore. trigger posts its action and then calls fetchLines, which runs autoSelect,
 * keeps the list in m_model, starts the route file download and reports back. choose and
 * chooseGameZone write to both the store and LineChoiceHost, and restoreChoice replays the stored
 * values into that host. Call setServices before any request, because unset callbacks are replaced
 * by neutral values.
 */
#include "LineManager.h"

#include "base/MainThreadObject.h"

#include <QCoreApplication>
#include <QThread>

#include "AppConfig.h"
#include "CryptStore.h"
#include "LineChoiceHost.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "RouteFileDownloader.h"
#include "Store.h"
#include "VQNetWork.h"

namespace {

const QString kNetworkError = QStringLiteral("网络错误,请重试");

// The remembered zone with its game (the zone's own mapping leaves the game out).
struct RememberedZone
{
    GameZoneModel zone;
    void mapping(VQMap &map) { map("zone", zone)("game", zone.gameRef); }
};

} // namespace

LineManager &LineManager::shared()
{
    // Created on the first call and never deleted, so request callbacks that hold a bare pointer
    // to it still find it.
    static LineManager *instance = onMainThread(new LineManager());
    return *instance;
}

LineManager::LineManager(CryptStore *store, QObject *parent)
    : QObject(parent), m_store(store ? store : &Store::shared().cryptStore())
{
    // The chosen line holds the tunnel credentials.
    m_store->declareSecretKey(kWayModelKey);
    NotificationCenter::defaultCenter().addObserver(NotificationName::kLoginOutSuccess(), this,
                                                    [this](const Notification &) { forgetChoice(); });
}

void LineManager::setServices(Services services)
{
    m_services = std::move(services);
}

qint64 LineManager::memberIdValue() const
{
    // Both ways of having no member end in 0: a missing callback gives the text "0", and text in
    // which no number is found returns 0 directly.
    const QString text = m_services.memberId ? m_services.memberId() : QStringLiteral("0");
    long long value = 0;
    if (!vqmap_detail::leadingInteger(text.toStdString(), value))
        return 0;
    return value;
}

void LineManager::autoSelect(LineListModel &list)
{
    // A line counts as chosen when the host's line has an ip. The front element goes to choose by
    // reference, so the mark lands in the caller's list.
    if (!list.lineList.empty() && LineChoiceHost::shared().wayModel().ip.isEmpty())
        choose(list.lineList.front());
}

void LineManager::choose(WayModel &line)
{
    line.selected = true;
    m_lastSelection = line.selectionKey();
    m_store->setObject(line, kWayModelKey);
    LineChoiceHost::shared().updateLine(line);
}

void LineManager::chooseGameZone(const GameZoneModel &zone)
{
    // The old line belongs to the former zone; leaving it stored would let restoreChoice pair it
    // with the new zone.
    m_store->setObject(RememberedZone{zone}, kGameZoneKey);
    m_store->remove(kWayModelKey);
    LineChoiceHost::shared().updateGameZone(zone);
}

void LineManager::restoreChoice()
{
    const auto remembered = m_store->object<RememberedZone>(kGameZoneKey);
    // A stored game_id of -1 is treated like no stored zone, and the line is then not restored
    // either.
    if (!remembered || remembered->zone.game_id == -1)
        return;
    LineChoiceHost &host = LineChoiceHost::shared();
    // The zone must go first: setting it clears the host's line, so the reverse order would lose
    // the line restored below.
    host.updateGameZone(remembered->zone);
    const auto line = m_store->object<WayModel>(kWayModelKey);
    // A line without an ip counts as none, the same test as in autoSelect, which can then pick one
    // after the next fetch.
    if (line && !line->ip.isEmpty()) {
        WayModel chosen = *line;
        chosen.selected = true;
        m_lastSelection = chosen.selectionKey();
        host.updateLine(chosen);
    }
}

void LineManager::forgetChoice()
{
    // Touches only the store; m_model and m_lastSelection keep their values until something
    // replaces them.
    m_store->remove(kWayModelKey);
    m_store->remove(kGameZoneKey);
}

QVariantMap LineManager::lineParameters() const
{
    const GameZoneModel zone = LineChoiceHost::shared().gameModel();
    const QString pingInfo = m_services.areaPingParameter ? m_services.areaPingParameter() : QString();
    return {
        {QStringLiteral("mode"), QStringLiteral("3")},
        {QStringLiteral("ping_info"), pingInfo},
        {QStringLiteral("game_id"), zone.game_id},
        {QStringLiteral("server_id"), zone.server_id},
        {QStringLiteral("game_zone_id"), zone.game_zone_id},
        {QStringLiteral("member_id"), memberIdValue()},
        {QStringLiteral("is_free"), 0},
        {QStringLiteral("is_lowconf"), 0},
        {QStringLiteral("is_packetcapture"), 0},
        {QStringLiteral("is_vmachine"), 0},
    };
}

void LineManager::trigger(std::function<void()> success, std::function<void(const QString &)> failure)
{
    const QVariantMap parameters{
        {QStringLiteral("member_id"), memberIdValue()},
        {QStringLiteral("action"), QStringLiteral("open")},
    };
    VQNetWork::shared().sendRequest<LineListModel>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/product/trigger"),
        VQNetWork::Method::Post, parameters,
        [this, success, failure](const NetworkResult<LineListModel> &) {
            // The trigger's own outcome does not matter.
            if (m_services.refreshServerTime)
                m_services.refreshServerTime();
            // Reached after a failed trigger too, so fetchLines alone decides which callback runs.
            fetchLines(success, failure);
        });
}

void LineManager::fetchLines(std::function<void()> success, std::function<void(const QString &)> failure)
{
    VQNetWork::shared().sendRequest<LineListModel>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/server/GetLines"),
        VQNetWork::Method::Post, lineParameters(),
        [this, success, failure](const NetworkResult<LineListModel> &result) {
            // Here, as on a failure, m_model keeps the earlier list.
            if (result.isArray())
                return;
            if (result.isFailure()) {
                if (failure)
                    failure(result.failureMessage(kNetworkError));
                return;
            }
            // The order matters: the reply is const, so autoSelect marks a copy, which is stored
            // only then and thus includes the mark. success runs last so that a page reading
            // model() finds the new list.
            LineListModel list = result.object;
            autoSelect(list);
            m_model = std::move(list);
            RouteFileDownloader::shared().downloadRouteFile(m_model.route_url, m_model.route_md5);
            if (success)
                success();
        });
}
