#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class StatusItemView;

// The rate text of a number of bytes per second: "0 KB/s" below 10.24,
// then KB/s, MB/s or GB/s with two, one or no decimals.
QString rateText(float bytesPerSecond);

// Samples the network interfaces' byte counters in /proc/net/dev once a
// second and hands the upload and download rates to the speed view. The
// loopback interface and tunnel interfaces do not count. Main thread (the
// read is a few hundred bytes from procfs).
class NetWorkMonitor : public QObject
{
    Q_OBJECT
public:
    explicit NetWorkMonitor(StatusItemView *view, QObject *parent = nullptr);
    void startUpdateTimer();
    void stop();
    void updateNetWorkData();

    struct Counters
    {
        quint64 received = 0;
        quint64 sent = 0;
    };
    // Per-interface totals of a /proc/net/dev text, counted interfaces only.
    static QHash<QString, Counters> parseProcNetDev(const QByteArray &text);
    static bool countsInterface(const QString &name);
    // Rates between two samples taken seconds apart (a counter that went
    // back, as after an interface restart, counts from zero).
    static std::pair<float, float> rates(const QHash<QString, Counters> &before, const QHash<QString, Counters> &after,
                                         double seconds);
    QString sourcePath = QStringLiteral("/proc/net/dev");

private:
    StatusItemView *m_view;
    QTimer m_timer;
    QHash<QString, Counters> m_last;
    qint64 m_lastMs = 0;
};
