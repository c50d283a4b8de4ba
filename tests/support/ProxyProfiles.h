#pragma once

// Server profiles made up for the proxy client's tests and benchmarks.
// Header only: the benchmarks use it too.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "ServerProfile.h"

namespace proxyprofiles {

// count valid profiles, each with its own host ("node-<i>.<domain>"), port
// and password ("password-<i>").
inline QList<ServerProfile> numbered(int count, const QString &domain = QStringLiteral("example"))
{
    QList<ServerProfile> list;
    for (int i = 0; i < count; ++i) {
        ServerProfile p;
        p.serverHost = QStringLiteral("node-%1.%2").arg(i).arg(domain);
        p.serverPort = quint16(1000 + i);
        p.password = QStringLiteral("password-%1").arg(i);
        p.remark = QStringLiteral("节点 %1").arg(i);
        list << p;
    }
    return list;
}

// A profile file {"configs": [...]} of count servers in folder, to import;
// its path, or nothing when it could not be written.
inline QString importFile(const QString &folder, int count, const QString &domain = QStringLiteral("example"))
{
    QJsonArray configs;
    for (int i = 0; i < count; ++i)
        configs.append(QJsonObject{{QStringLiteral("server"), QStringLiteral("imported-%1.%2").arg(i).arg(domain)},
                                   {QStringLiteral("server_port"), 8388},
                                   {QStringLiteral("password"), QStringLiteral("imported-%1").arg(i)},
                                   {QStringLiteral("method"), QStringLiteral("aes-256-gcm")},
                                   {QStringLiteral("remarks"), QStringLiteral("I%1").arg(i)}});
    const QString path = folder + QStringLiteral("/import.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(QJsonObject{{QStringLiteral("configs"), configs}}).toJson()) < 0)
        return {};
    return path;
}

} // namespace proxyprofiles
