/*
 * Turns the reachability and transport medium of QNetworkInformation into one connection kind and
 * signals when that kind changes. create() loads a backend and passes it to the private
 * constructor, which connects both backend signals to checkForChange(). That method recomputes
 * connection() and emits only when the result differs from m_last.
 */
#include "Reachability.h"

#include <QNetworkInformation>

std::shared_ptr<Reachability> Reachability::create(const QString &hostName)
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()
        && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return {};
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info)
        return {};
    return std::shared_ptr<Reachability>(new Reachability(hostName, info));
}

Reachability::Reachability(QString hostName) : m_hostName(std::move(hostName)) {}

Reachability::Reachability(QString hostName, QNetworkInformation *info) : m_hostName(std::move(hostName)), m_info(info)
{
    // The present kind becomes the baseline before the signals are connected, so a first backend
    // signal with the same kind stays silent. In a constructor the virtual call runs this class's
    // own connection().
    m_last = connection();
    m_seen = true;
    connect(info, &QNetworkInformation::reachabilityChanged, this, &Reachability::checkForChange);
    connect(info, &QNetworkInformation::transportMediumChanged, this, &Reachability::checkForChange);
}

Reachability::~Reachability() = default;

Reachability::Connection Reachability::connection() const
{
    if (!m_info)
        return Connection::unavailable;
    // Only Disconnected counts as no connection; an unknown, local or site reachability goes on to
    // the medium.
    if (m_info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return Connection::unavailable;
    switch (m_info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi: return Connection::wifi;
    case QNetworkInformation::TransportMedium::Cellular: return Connection::cellular;
    case QNetworkInformation::TransportMedium::Ethernet: return Connection::ethernet;
    default: return Connection::other;
    }
}

QString Reachability::describe(Connection connection)
{
    switch (connection) {
    case Connection::unavailable: return QStringLiteral("No Connection");
    case Connection::wifi: return QStringLiteral("WiFi");
    case Connection::cellular: return QStringLiteral("Cellular");
    case Connection::ethernet: return QStringLiteral("Ethernet");
    case Connection::other: break;
    }
    return QStringLiteral("Other");
}

void Reachability::checkForChange()
{
    const Connection now = connection();
    // On WiFi, a step from site to online reachability still maps to wifi, so nothing is emitted.
    if (m_seen && now == m_last)
        return;
    m_seen = true;
    m_last = now;
    emit reachabilityChanged(this);
}
