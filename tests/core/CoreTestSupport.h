#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "LogManager.h"
#include "TestEnv.h"

namespace coretest {

// Everything written to the current log file so far.
inline QString readLogText()
{
    LogManager::shared().flush();
    QFile f(LogManager::shared().currentLogFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

inline int logCount(const QString &needle)
{
    return readLogText().count(needle);
}

// Writes bytes to <scratch>/<name> and returns the path.
inline QString writeScratchFile(const QString &name, const QByteArray &bytes)
{
    const QString path = testenv::scratchDir() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

} // namespace coretest
