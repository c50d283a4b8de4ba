/*
 * Holds the current monitor and, on its change signal, compares the connection text with the
 * stored one, sets the change flag, stores the new text and prints it. startMonitoring() sets this
 * up: it creates the monitor, holds it and then observes it. The mutex guards the monitor, the
 * closure and the flag, but not the observation handle.
 */
#include "ReachabilityManager.h"

#include <cstdio>

#include "Store.h"

ReachabilityManager &ReachabilityManager::shared()
{
    static ReachabilityManager instance;
    return instance;
}

ReachabilityManager::ReachabilityManager(CryptStore *store) : m_store(store) {}

ReachabilityManager::~ReachabilityManager()
{
    // The handler captures this, and the monitor may live on through another shared pointer, so
    // the connection must end here.
    QObject::disconnect(m_observation);
}

CryptStore &ReachabilityManager::store()
{
    return m_store ? *m_store : Store::shared().cryptStore();
}

std::shared_ptr<Reachability> ReachabilityManager::reachability() const
{
    QMutexLocker lock(&m_mutex);
    return m_reachability;
}

void ReachabilityManager::setReachability(std::shared_ptr<Reachability> monitor)
{
    QMutexLocker lock(&m_mutex);
    m_reachability = std::move(monitor);
}

std::function<void(Reachability *)> ReachabilityManager::reachabilityChangedClosurs() const
{
    QMutexLocker lock(&m_mutex);
    return m_closure;
}

void ReachabilityManager::setReachabilityChangedClosurs(std::function<void(Reachability *)> closure)
{
    QMutexLocker lock(&m_mutex);
    m_closure = std::move(closure);
}

bool ReachabilityManager::isChange() const
{
    QMutexLocker lock(&m_mutex);
    return m_isChange;
}

void ReachabilityManager::setIsChange(bool isChange)
{
    QMutexLocker lock(&m_mutex);
    m_isChange = isChange;
}

void ReachabilityManager::startMonitoring(const QString &hostName)
{
    auto monitor = Reachability::create(hostName);
    // The monitor is held before it is observed, because the handler reads it through
    // reachability().
    setReachability(monitor);
    observe(monitor.get());
}

void ReachabilityManager::observe(Reachability *monitor)
{
    QObject::disconnect(m_observation);
    m_observation = {};
    if (!monitor)
        return;
    // With the monitor as context the connection also ends when the monitor is destroyed. The
    // handler runs in the emitting thread, before emit returns.
    m_observation = QObject::connect(
        monitor, &Reachability::reachabilityChanged, monitor,
        [this](Reachability *sender) { reachabilityChanged(sender); }, Qt::DirectConnection);
}

void ReachabilityManager::reachabilityChanged(Reachability *monitor)
{
    updateNetworkType();
    if (!monitor)
        return;
    const QByteArray line = monitor->description().toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void ReachabilityManager::updateNetworkType()
{
    const auto monitor = reachability();
    if (!monitor) {
        setIsChange(false);
        return;
    }
    const QString key = QString::fromLatin1(networkTypeKey);
    const QString stored = store().string(key);
    // Compare before storing, or the texts would always match. Stored "WiFi" and now "Ethernet"
    // gives true; with nothing stored yet it is false.
    setIsChange(!stored.isEmpty() && stored != monitor->description());
    store().setString(monitor->description(), key);
}
