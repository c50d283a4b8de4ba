#include "PingServers.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "ProxyMenuHooks.h"
#include "ServerProfileManager.h"
#include "UserNotice.h"

bool noPingTestYet = true;

PingServers &PingServers::shared()
{
    static PingServers ping;
    return ping;
}

QString PingServers::latencyText(double ms)
{
    for (int precision = 1; precision <= 17; ++precision) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", precision, ms);
        if (std::strtod(buffer, nullptr) == ms) {
            QString text = QString::fromLatin1(buffer);
            while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0")))
                text.chop(1);
            return text;
        }
    }
    return QString::number(ms, 'g', 17);
}

std::optional<double> PingServers::averageFromPingLine(const QString &line)
{
    // macOS: "round-trip min/avg/max/stddev = a/b/c/d ms"; Debian's iputils:
    // "rtt min/avg/max/mdev = a/b/c/d ms".
    static const QString prefixes[] = {QStringLiteral("round-trip min/avg/max/stddev = "),
                                       QStringLiteral("rtt min/avg/max/mdev = ")};
    for (const QString &prefix : prefixes) {
        const qsizetype at = line.indexOf(prefix);
        if (at < 0)
            continue;
        QString rest = line.mid(at + prefix.size());
        if (rest.size() < 3)
            return std::nullopt;
        rest.chop(3);
        const QStringList fields = rest.split(QLatin1Char('/'));
        if (fields.size() < 2)
            return std::nullopt;
        bool ok = false;
        const double average = fields.at(1).toDouble(&ok);
        return ok ? std::optional<double>(average) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> PingServers::pingHost(const QString &host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
        return std::nullopt;
    QProcess process;
    const QString ping = QStandardPaths::findExecutable(QStringLiteral("ping"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (ping.isEmpty())
        return std::nullopt;
    process.start(ping, {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1.5"), QStringLiteral("--"), host});
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    return averageFromPingLine(lines.isEmpty() ? QString() : lines.last());
}

void PingServers::pingAll()
{
    noPingTestYet = false;
    ServerProfileManager &manager = ServerProfileManager::shared();
    for (int i = 0; i < manager.profiles.size(); ++i) {
        const QString host = manager.profiles.at(i).serverHost;
        const QString uuid = manager.profiles.at(i).uuid;
        auto measure = this->measure;
        QThreadPool::globalInstance()->start([measure, host, i, uuid] {
            const auto average = measure(host);
            if (!average)
                return;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [i, uuid, value = *average] {
                auto &profiles = ServerProfileManager::shared().profiles;
                if (i < profiles.size())
                    profiles[i].latency = latencyText(value);
            }, Qt::QueuedConnection);
        });
    }
    QTimer::singleShot(evaluationDelayMs, QCoreApplication::instance(), [this] { evaluate(); });
}

void PingServers::evaluate()
{
    const auto &profiles = ServerProfileManager::shared().profiles;
    int best = -1;
    double bestValue = 0;
    for (int i = 0; i < profiles.size(); ++i) {
        if (!profiles.at(i).latency)
            continue;
        bool ok = false;
        const double value = profiles.at(i).latency->toDouble(&ok);
        if (ok && (best < 0 || value < bestValue)) {
            best = i;
            bestValue = value;
        }
    }
    ProxyMenuHooks::refreshServersMenu();
    ProxyMenuHooks::refreshModeMenu();
    if (best < 0)
        return;
    fastest = latencyText(bestValue);
    fastest_id = best;
    const ServerProfile &p = profiles.at(best);
    UserNotice::deliver(QStringLiteral("Ping测试完成！"),
                        QStringLiteral("最快的是") + p.remark + QLatin1Char(' ') + p.serverHost + QLatin1Char(' ') +
                            p.latency.value_or(QString()) + QStringLiteral("ms"));
}
