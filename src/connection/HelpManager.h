#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "HelperTool.h"
#include "Ipv4Net.h"
#include "KeyModel.h"
#include "OVConfigModel.h"
#include "OvpnOutputParser.h"
#include "base/TimeSource.h"
#include "TunnelModel.h"
#include "VPNStatus.h"
#include "WayModel.h"

class CryptStore;
class HelperInstaller;
class SerialQueue;

// The connection controller: turns the chosen line into a running OpenVPN
// tunnel through the helper tool and takes it down again.
//
// Start: the state becomes connecting; in the background the line's values
// are checked and the configuration built (bad data: no helper run at all,
// back to off with a message), stale routes to the route file's networks are
// removed, the configuration and credentials go to the helper on its standard
// input (ovConfig), and the helper starts the runner (ovStart), whose output
// is collected. The route step comes as soon as the output shows the runner
// up ("Initialization Sequence Completed") with the tunnel interface, its
// address and the gateway the machine had, and at the latest 8 s after the
// start, when the output must show all of that; then, for a black-list line,
// the default route moves into the tunnel, and the DNS servers are switched.
// The state becomes on as soon as that is done, and at the latest at the on
// step (10 s); a start not done by then, and one whose runner reports refused
// credentials or ends, is undone, the state returns to off and connectFailed
// says why.
//
// Stop (while on or connecting): the helper ends the runner and takes the
// interface down (ovStop), the default route of a black-list line is put back
// through the old gateway, and the DNS servers are restored.
//
// Every state change is emitted with vpnStatusChanged and posted as the
// notification serviceVPNStatusNotification() (no object). The public
// operations belong to the main thread (calls from elsewhere are queued to
// it); helper runs happen on one background thread, in order.
class HelpManager : public QObject
{
    Q_OBJECT
public:
    struct StepTimings
    {
        qint64 routeStepMs = 8000; // the latest route step: the runner's output must show the tunnel up
        qint64 onStepMs = 10000;   // the latest on step: routes and DNS must be switched
    };

    struct Dependencies
    {
        std::shared_ptr<HelperTool> helper;         // required
        std::shared_ptr<HelperInstaller> installer; // null: no install step
        CryptStore *store = nullptr;                // null: the shared store
        // A new key pair as private + "," + public; null: the tunnel core's.
        std::function<QString()> keyPairSource;
        // Destinations (dotted quads) of the main routing table; null: /proc/net/route.
        std::function<QSet<QString>()> routedNetworks;
        // The machine's own networks, which no route may lie inside; null:
        // the interfaces' addresses, read as the helper reads them.
        std::function<std::vector<routerules::Ipv4Net>()> machineNetworks;
        StepTimings timings;
        QString authPath; // empty: defaultAuthPath()
    };

    // The one instance of the application: the installed helper, the shared
    // store, the install step. Created on first use, on any thread (it moves
    // itself to the main thread); the first caller waits for the install.
    static HelpManager &shared();

    explicit HelpManager(Dependencies dependencies, QObject *parent = nullptr);
    ~HelpManager() override;

    // The notification posted on every state change.
    static const QString &serviceVPNStatusNotification();
    static QString installedHelperPath();
    static QString defaultAuthPath();
    static QString myKeyModelKey() { return QStringLiteral("myKeyModel_key"); }
    static QString ovModelKey() { return QStringLiteral("ovModel_Key"); }

    // User texts of connectFailed.
    static QString badLineMessage();
    static QString unusableAddressMessage();
    static QString missingSettingsMessage();
    static QString helperFailedMessage();
    static QString authFailedMessage();
    static QString notUpMessage();
    static QString networkSetupFailedMessage();
    static QString timeoutMessage();
    static QString lostMessage();
    static QString restoreFailedMessage();
    // The helper refused a start because another user's tunnel holds it.
    static QString tunnelInUseMessage();
    // True when the helper refused the command before changing anything.
    static bool refusedWithoutChange(const HelperRun &run);
    // The user's text for a failed helper run: the helper's own reason where
    // the user can act on it, else the general failure.
    static QString failureMessage(const HelperRun &run);

    VPNStatus vpnStatus() const { return m_status.load(); }
    QString path() const;
    const TunnelModel &model() const { return m_model; }
    KeyModel myKeyModel() const { return m_myKeyModel; }
    OVConfigModel ovModel() const { return m_ovModel; }
    WayModel wayModel() const { return m_wayModel; }
    QString ovAuthPath() const { return m_authPath; }
    // The text of the last connectFailed ("" after a start that went well).
    QString lastFailureMessage() const { return m_lastFailure; }

    StepTimings stepTimings() const { return m_timings; }
    void setStepTimings(StepTimings timings) { m_timings = timings; }

    // The helper install (once per build version, or when the tool is missing).
    virtual void setup();
    // Keeps a copy of the line for the next start; a route file holding
    // "[black]" makes it a black-list line.
    virtual void setWayModel(const WayModel &way);
    // Starts a tunnel for the line; only from off (returns false otherwise).
    virtual bool start();
    // Stops the tunnel when on, or the start under way when connecting.
    virtual void stop();

    // A key pair from the source (private, public): exactly two non-empty
    // pieces of its answer split at ",", else two empty texts.
    static std::pair<QString, QString> makeKeyPair(const std::function<QString()> &source);
    // The route file's text ("" without one); false for a name that is not a
    // route file name.
    static bool readRouteFile(const QString &routeMd5, QString *text, QString *why);
    // Destinations of the main routing table, from /proc/net/route.
    static QSet<QString> systemRoutedNetworks();

    // Tests: true while background work is pending.
    bool hasPendingWork() const;

Q_SIGNALS:
    void vpnStatusChanged(VPNStatus status);
    // A start did not come up, a running tunnel was lost, or a stop could not
    // restore everything; the message is for the user.
    void connectFailed(const QString &message);
    // Progress of a start: the runner reported the tunnel up; the routes and
    // DNS servers have been switched (the state turns on right after).
    void runnerReportedUp();
    void networkSwitched();

private:
    struct Attempt;

    void setStatus(VPNStatus status);
    bool onMainThread() const;

    // Background steps (the serial queue).
    void launch(const std::shared_ptr<Attempt> &attempt, const QString &ca, const QString &staticKey);
    void applyRouteAndDNS(const std::shared_ptr<Attempt> &attempt, const OvpnOutputParser::Found &found);
    void ovStop(const std::shared_ptr<Attempt> &attempt, const QString &tunName, const QString &gateway);

    // Main-thread steps.
    void routeStep(const std::shared_ptr<Attempt> &attempt);
    void onStep(const std::shared_ptr<Attempt> &attempt);
    void runnerOutputArrived(const std::shared_ptr<Attempt> &attempt);
    void runnerEnded(const std::shared_ptr<Attempt> &attempt);
    void applied(const std::shared_ptr<Attempt> &attempt);
    void fail(const std::shared_ptr<Attempt> &attempt, const QString &message, const QString &detail,
              bool needsCleanup = true);
    void beginTeardown(const std::shared_ptr<Attempt> &attempt, bool needsCleanup);
    void tornDown(const std::shared_ptr<Attempt> &attempt, const QStringList &problems);
    OvpnOutputParser::Found parseOvpnOutput(const QString &text, const QString &entrance);
    void postFailure(const std::shared_ptr<Attempt> &attempt, const QString &message, const QString &detail,
                     bool needsCleanup);

    std::shared_ptr<HelperTool> m_helper;
    std::shared_ptr<HelperInstaller> m_installer;
    CryptStore &m_store;
    std::function<QSet<QString>()> m_routedNetworks;
    std::function<std::vector<routerules::Ipv4Net>()> m_machineNetworks;
    StepTimings m_timings;
    QString m_authPath;

    std::atomic<VPNStatus> m_status{VPNStatus::off};
    TunnelModel m_model;
    KeyModel m_myKeyModel;
    OVConfigModel m_ovModel;
    WayModel m_wayModel;
    QString m_lastFailure;

    std::shared_ptr<Attempt> m_attempt;
    quint64 m_nextAttempt = 0;
    std::unique_ptr<SerialQueue> m_queue;
};
