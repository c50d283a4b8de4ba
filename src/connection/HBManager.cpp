/*
 * Drives the heartbeat as a chain of one-shot tasks: start arms the first ping and the start
 * report, and each successful reply arms the next ping. start and stop both raise m_chain, and
 * tasks and replies carry the number they were made under, so late ones find a mismatch and do
 * nothing. An error envelope ends the chain first and is then shown, reported and broadcast. Calls
 * to start and stop from another thread are queued to the object's own thread.
 */
#include "HBManager.h"

#include "base/MainThreadObject.h"

#include <QApplication>
#include <QPointer>
#include <QThread>

#include <cmath>

#include "AppConfig.h"
#include "BaseResponse.h"
#include "ErrorLogReporter.h"
#include "HUD.h"
#include "HelpManager.h"
#include "LogManager.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "VQNetWork.h"

HBManager &HBManager::shared()
{
    static HBManager *instance = [] {
        auto *manager = onMainThread(new HBManager);
        manager->setStatusSource([] { return HelpManager::shared().vpnStatus(); });
        return manager;
    }();
    return *instance;
}

HBManager::HBManager(QObject *parent) : QObject(parent)
{
    m_presenter = [](const QString &message) {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            HUD::post(message, HUD::UIStyle::text(), true, 1.5);
        else
            logInfo({QStringLiteral("heartbeat message"), message});
    };
    NotificationCenter::defaultCenter().addObserver(HelpManager::serviceVPNStatusNotification(), this,
                                                    [this](const Notification &) {
                                                        // Only a running heartbeat is ended here; an off
                                                        // status at any other time leaves m_chain alone.
                                                        if (m_needHB && tunnelOff())
                                                            stop();
                                                    });
}

bool HBManager::tunnelOff() const
{
    // Without a status source this is false, so an instance built directly rather than through
    // shared does not follow the tunnel until it is given one.
    return m_status && m_status() == VPNStatus::off;
}

qint64 HBManager::pingIntervalMs() const
{
    double seconds = m_pingTime ? m_pingTime() : kDefaultPingTime;
    // The finite test is needed for NaN, which no comparison would catch. A source giving 0.5
    // yields 90000 ms, one giving 30 yields 30000 ms.
    if (!std::isfinite(seconds) || seconds < 1.0)
        seconds = kDefaultPingTime;
    return static_cast<qint64>(std::llround(seconds * 1000.0));
}

void HBManager::schedule(qint64 delayMs, std::function<void()> task)
{
    // Ids of tasks that have fired stay in the list until cancelTimers; cancelling a finished id
    // is ignored.
    m_tasks << TimeSource::current().schedule(delayMs, this, std::move(task));
}

void HBManager::cancelTimers()
{
    for (TimeSource::TaskId id : std::as_const(m_tasks))
        TimeSource::current().cancel(id);
    m_tasks.clear();
}

void HBManager::start(const WayModel &way, const GameZoneModel &gameZone)
{
    if (QThread::currentThread() != thread()) {
        // The lambda captures copies, since the caller's references may end before the queued call
        // runs.
        QMetaObject::invokeMethod(this, [this, way, gameZone] { start(way, gameZone); }, Qt::QueuedConnection);
        return;
    }
    // A copy through the line's JSON form: the mapped fields only.
    m_model = mapObject<WayModel>(toJson(way)).value_or(WayModel{});
    m_gamezoneModel = gameZone;
    m_needHB = true;
    // Cancelling reaches only waiting tasks. A request of the previous heartbeat may still be in
    // flight, and the new chain number is what disowns its reply.
    cancelTimers();
    const quint64 chain = ++m_chain;
    schedule(m_firstDelayMs, [this, chain] {
        if (chain == m_chain)
            pingLink();
    });
    schedule(m_firstDelayMs, [this, chain] {
        if (chain == m_chain)
            reportStart();
    });
}

void HBManager::stop()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { stop(); }, Qt::QueuedConnection);
        return;
    }
    m_needHB = false;
    ++m_chain;
    cancelTimers();
}

QVariantMap HBManager::pingParameters() const
{
    return {
        {QStringLiteral("speed"), QStringLiteral("1")},
        {QStringLiteral("line_id"), m_model.line_id},
        {QStringLiteral("mode"), QStringLiteral("3")},
        {QStringLiteral("dedicated_id"), m_model.dedicated_id},
        {QStringLiteral("line_port"), m_model.port},
        {QStringLiteral("entrance_ip"), m_model.ip},
        {QStringLiteral("entrance_id"), m_model.entrance_id},
        {QStringLiteral("export_id"), m_model.export_id},
        {QStringLiteral("game_zone_id"), QVariant::fromValue<qint64>(m_gamezoneModel.game_zone_id)},
        {QStringLiteral("account"), m_model.username},
        {QStringLiteral("speed_times"), QStringLiteral("1")},
        {QStringLiteral("netflow"), QStringLiteral("1")},
    };
}

QVariantMap HBManager::startParameters() const
{
    return {
        {QStringLiteral("line_id"), m_model.line_id},
        {QStringLiteral("entrance_id"), m_model.entrance_id},
        {QStringLiteral("export_id"), m_model.export_id},
        {QStringLiteral("game_zone_id"), QVariant::fromValue<qint64>(m_gamezoneModel.game_zone_id)},
        {QStringLiteral("port"), m_model.port},
        {QStringLiteral("mode"), QStringLiteral("3")},
        {QStringLiteral("mode_type"), QStringLiteral("1")},
    };
}

void HBManager::pingLink()
{
    if (!m_needHB)
        return;
    // Checked at each ping as well as on the notification, so a tunnel that is already off when
    // the delay runs out sends nothing.
    if (tunnelOff()) {
        stop();
        return;
    }
    const quint64 chain = m_chain;
    VQNetWork::shared().sendRequest<BaseResponse>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/member/PingLink"),
        VQNetWork::Method::Post, pingParameters(),
        [self = QPointer<HBManager>(this), this, chain](const NetworkResult<BaseResponse> &result) {
            // self has to be tested first: m_chain and m_needHB are members of the object that may
            // be gone.
            if (!self || chain != m_chain || !m_needHB)
                return; // a reply for a heartbeat that is gone, replaced or stopped
            if (!result.isFailure()) {
                // Arming the next ping on the reply, not on sending, keeps a slow answer from
                // overlapping with the chain's next ping.
                schedule(pingIntervalMs(), [this, chain] {
                    if (chain == m_chain && m_needHB)
                        pingLink();
                });
                // Emitted after the scheduling, so a slot that calls stop also cancels the ping
                // just armed.
                Q_EMIT pingAnswered(true);
                return;
            }
            Q_EMIT pingAnswered(false);
            if (!result.envelope) {
                logInfo({QStringLiteral("heartbeat ended: no reply")});
                stop();
                return;
            }
            // Copied because the report's callback can run after result, a mere reference, has
            // ended.
            const BaseResponse envelope = *result.envelope;
            // Ended before the message is shown, so the tunnel-off notification that follows the
            // broadcast finds no heartbeat left to stop.
            stop();
            if (m_presenter)
                m_presenter(envelope.msg);
            // The report goes out before the stop broadcast: stopping takes the
            // tunnel down, and with it the route the report may travel on.
            ErrorLogReporter::reportErrorLog(
                QStringLiteral("2000"),
                QStringLiteral("错误码:") + QString::number(envelope.code) + QStringLiteral(",") + envelope.msg,
                [self, this, envelope] {
                    // Posted without looking at self: the tunnel has to go down even if this
                    // object was destroyed while the report was under way.
                    NotificationCenter::defaultCenter().post(NotificationName::stopForHB());
                    if (self)
                        Q_EMIT heartbeatFailed(envelope.code, envelope.msg);
                });
        });
}

void HBManager::reportStart()
{
    // Sent without a callback, so the answer has no effect on the heartbeat.
    VQNetWork::shared().sendRequest<BaseResponse>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/server/Start"), VQNetWork::Method::Post,
        startParameters());
}
