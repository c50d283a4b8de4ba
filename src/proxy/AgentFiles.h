#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The local proxy's configuration file and the digest test by which every
// writer of the agent files tells whether a write changed a file.
QString FileSHA1Hex(const QString &path);
// Writes bytes atomically (0600) and tells whether the file changed; false
// when the write failed (the old file stays).
bool WriteFileIfChanged(const QString &path, const QByteArray &bytes, bool *failed = nullptr);
// ss-local-config.json from the configuration; true when it changed.
bool WriteSSLocalConfig(const QVariantMap &config);
void DeleteSSLocalConfig();
void DeleteAgentFile(const QString &name);
