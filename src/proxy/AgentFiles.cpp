#include "AgentFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "AtomicFile.h"
#include "ProxyLinks.h"
#include "ProxyLog.h"
#include "ProxyPaths.h"

QString FileSHA1Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return DataSHA1Hex(file.readAll());
}

bool WriteFileIfChanged(const QString &path, const QByteArray &bytes, bool *failed)
{
    const QString before = FileSHA1Hex(path);
    QString error;
    const bool written = AtomicFile::write(path, bytes, 0600, &error);
    if (failed)
        *failed = !written;
    if (!written) {
        qCWarning(lcProxy).noquote() << "write failed:" << path << error;
        return false;
    }
    return FileSHA1Hex(path) != before;
}

bool WriteSSLocalConfig(const QVariantMap &config)
{
    bool failed = false;
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(config)).toJson(QJsonDocument::Indented);
    const bool changed = WriteFileIfChanged(ProxyPaths::ssLocalConfig(), json, &failed);
    if (failed)
        qCWarning(lcProxy) << "Write ss-local file failed.";
    return changed;
}

void DeleteSSLocalConfig() { QFile::remove(ProxyPaths::ssLocalConfig()); }

void DeleteAgentFile(const QString &name)
{
    if (name.contains(QLatin1Char('/')))
        return;
    QFile::remove(ProxyPaths::agentFolder() + name);
}
