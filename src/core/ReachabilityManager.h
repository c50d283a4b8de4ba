#pragma once

#include <QMetaObject>
#include <QMutex>

#include <functional>
#include <memory>

#include "Reachability.h"

class CryptStore;

// Holds the application's reachability monitor and records the connection
// kind's text in the store ("currentNetworkType") on every change.
class ReachabilityManager
{
public:
    static ReachabilityManager &shared();
    static constexpr const char *networkTypeKey = "currentNetworkType";

    // Over the given store (tests); nullptr: the shared store.
    explicit ReachabilityManager(CryptStore *store = nullptr);
    ~ReachabilityManager();

    // The monitor set by the start-up; empty when its creation failed.
    std::shared_ptr<Reachability> reachability() const;
    void setReachability(std::shared_ptr<Reachability> monitor);
    std::function<void(Reachability *)> reachabilityChangedClosurs() const;
    void setReachabilityChangedClosurs(std::function<void(Reachability *)> closure);
    bool isChange() const;
    void setIsChange(bool isChange);

    // What the start-up does: creates the monitor for the host name, holds
    // it (empty when creation fails) and observes it. Main thread.
    void startMonitoring(const QString &hostName);

    // Registers reachabilityChanged as the handler of the monitor's change
    // signal; only that monitor reaches it. Replaces an earlier registration.
    void observe(Reachability *monitor);

    // The change handler: records the kind and prints its text on standard
    // output, one line.
    void reachabilityChanged(Reachability *monitor);
    void updateNetworkType();

private:
    CryptStore &store();

    CryptStore *m_store;
    mutable QMutex m_mutex;
    std::shared_ptr<Reachability> m_reachability;
    std::function<void(Reachability *)> m_closure;
    bool m_isChange = false;
    QMetaObject::Connection m_observation;
};
