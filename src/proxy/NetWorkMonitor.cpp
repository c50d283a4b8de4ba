#include "NetWorkMonitor.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>

#include "StatusItemView.h"

QString rateText(float x)
{
    if (x < 10.24f)
        return QStringLiteral("0 KB/s");
    double q = 0;
    const char *unit = " GB/s";
    if (x < 1048576.0f) {
        q = x / 1024.0;
        unit = " KB/s";
    } else if (x < 1073741824.0f) {
        q = x / 1048576.0;
        unit = " MB/s";
    } else if (x < 1099511627776.0f) {
        q = x / 1073741824.0;
    } else {
        return QStringLiteral("1023 GB/s");
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, q < 100 ? "%0.2f%s" : (q < 999 ? "%0.1f%s" : "%0.0f%s"), q, unit);
    return QString::fromLatin1(buffer);
}

NetWorkMonitor::NetWorkMonitor(StatusItemView *view, QObject *parent) : QObject(parent), m_view(view)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &NetWorkMonitor::updateNetWorkData);
}

void NetWorkMonitor::startUpdateTimer()
{
    m_last.clear();
    updateNetWorkData();
    m_timer.start();
}

void NetWorkMonitor::stop() { m_timer.stop(); }

bool NetWorkMonitor::countsInterface(const QString &name)
{
    static const char *skipped[] = {"lo", "tun", "tap", "wg", "utun", "docker", "veth", "br-", "virbr"};
    for (const char *prefix : skipped)
        if (name.startsWith(QLatin1String(prefix)))
            return false;
    return !name.isEmpty();
}

QHash<QString, NetWorkMonitor::Counters> NetWorkMonitor::parseProcNetDev(const QByteArray &text)
{
    // "  eth0: 1234 10 0 0 0 0 0 0  5678 12 0 0 0 0 0 0" after two header lines.
    QHash<QString, Counters> counters;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString name = QString::fromLatin1(line.left(colon).trimmed());
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        if (fields.size() < 9 || !countsInterface(name))
            continue;
        bool okIn = false, okOut = false;
        Counters c{fields.at(0).toULongLong(&okIn), fields.at(8).toULongLong(&okOut)};
        if (okIn && okOut)
            counters.insert(name, c);
    }
    return counters;
}

std::pair<float, float> NetWorkMonitor::rates(const QHash<QString, Counters> &before,
                                              const QHash<QString, Counters> &after, double seconds)
{
    if (seconds <= 0)
        return {0, 0};
    double up = 0, down = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const Counters old = before.value(it.key(), it.value());
        down += it->received >= old.received ? double(it->received - old.received) : double(it->received);
        up += it->sent >= old.sent ? double(it->sent - old.sent) : double(it->sent);
    }
    return {float(up / seconds), float(down / seconds)};
}

void NetWorkMonitor::updateNetWorkData()
{
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QHash<QString, Counters> now = parseProcNetDev(file.readAll());
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    if (!m_last.isEmpty() && m_view) {
        const auto [up, down] = rates(m_last, now, (nowMs - m_lastMs) / 1000.0);
        m_view->showRates(up, down);
    }
    m_last = now;
    m_lastMs = nowMs;
}
