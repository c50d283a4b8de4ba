#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QNetworkInformation;

// The network reachability monitor: the current connection kind with a text
// for each kind, and a change signal (one per change of kind) carrying the
// monitor itself. Backed by QNetworkInformation; create it on the main thread.
class Reachability : public QObject
{
    Q_OBJECT
public:
    enum class Connection { unavailable, wifi, cellular, ethernet, other };

    // A monitor for the host name; nothing when the platform offers no
    // network information backend.
    static std::shared_ptr<Reachability> create(const QString &hostName);
    ~Reachability() override;

    QString hostName() const { return m_hostName; }
    virtual Connection connection() const;
    QString description() const { return describe(connection()); }
    // "No Connection", "WiFi", "Cellular", "Ethernet", "Other".
    static QString describe(Connection connection);
    bool isReachable() const { return connection() != Connection::unavailable; }

signals:
    void reachabilityChanged(Reachability *monitor);

protected:
    // A monitor that reports what connection() says; subclasses call
    // checkForChange() when their answer may have changed (the first call
    // always signals).
    explicit Reachability(QString hostName);
    // Emits reachabilityChanged when the kind differs from the last one seen.
    void checkForChange();

private:
    Reachability(QString hostName, QNetworkInformation *info);

    const QString m_hostName;
    QNetworkInformation *m_info = nullptr;
    Connection m_last = Connection::other;
    bool m_seen = false;
};
