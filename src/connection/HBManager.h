#pragma once

#include <QObject>
#include <QVariantMap>

#include <functional>

#include "GameZoneModel.h"
#include "base/TimeSource.h"
#include "VPNStatus.h"
#include "WayModel.h"

// The heartbeat: keeps the service informed that a line is in use and lets
// the service end the use. After a start, the first ping ("mac/member/PingLink")
// and the start report ("mac/server/Start") leave after 15 s; every successful
// ping schedules the next one after the remote configuration's interval,
// counted from the reply. A ping answered with an error envelope shows the
// service's message, files an error report and, once that call has ended,
// posts "stopForHB" (the main window then stops the tunnel, which may carry
// the report); a ping that gets no reply ends the heartbeat quietly.
//
// There is one heartbeat at a time: a start replaces the running one. It
// ends when the tunnel is off. Lives on the main thread.
class HBManager : public QObject
{
    Q_OBJECT
public:
    static HBManager &shared();
    explicit HBManager(QObject *parent = nullptr);

    static constexpr qint64 kFirstDelayMs = 15000;
    static constexpr double kDefaultPingTime = 90.0;

    void start(const WayModel &way, const GameZoneModel &gameZone);
    // Ends the heartbeat (nothing more is sent for it).
    void stop();
    void pingLink();
    void reportStart();

    bool needHB() const { return m_needHB; }
    WayModel model() const { return m_model; }
    GameZoneModel gamezoneModel() const { return m_gamezoneModel; }
    QVariantMap pingParameters() const;
    QVariantMap startParameters() const;

    // The delay of the first ping and of the start report.
    void setFirstDelayMs(qint64 ms) { m_firstDelayMs = ms; }
    // The ping interval in seconds, read at each scheduling (the remote
    // configuration's pingtime); default 90. Values below 1 s or not finite
    // count as the default.
    void setPingTimeSource(std::function<double()> source) { m_pingTime = std::move(source); }
    // Shows the service's message (default: a text HUD over the main window
    // for 1.5 s with a mask; logged only without widgets).
    void setMessagePresenter(std::function<void(const QString &)> presenter) { m_presenter = std::move(presenter); }
    // The connection state the heartbeat follows (default: the controller's).
    void setStatusSource(std::function<VPNStatus()> source) { m_status = std::move(source); }

    // The interval the next scheduling uses, in milliseconds.
    qint64 pingIntervalMs() const;

Q_SIGNALS:
    // A ping of the running heartbeat got its answer (success: the next is scheduled).
    void pingAnswered(bool success);
    // The service answered a ping with an error; stopForHB has been posted.
    void heartbeatFailed(qint64 code, const QString &message);

private:
    void schedule(qint64 delayMs, std::function<void()> task);
    void cancelTimers();
    bool tunnelOff() const;

    WayModel m_model;
    bool m_needHB = false;
    GameZoneModel m_gamezoneModel;

    quint64 m_chain = 0; // the running heartbeat; replies of an older one are dropped
    QList<TimeSource::TaskId> m_tasks;
    qint64 m_firstDelayMs = kFirstDelayMs;
    std::function<double()> m_pingTime;
    std::function<void(const QString &)> m_presenter;
    std::function<VPNStatus()> m_status;
};
