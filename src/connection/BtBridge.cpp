#include "BtBridge.h"

#include <QMutex>

#include "DeploymentSettings.h"
#include "HostApi.h"

namespace {

QMutex &lookupMutex()
{
    static QMutex mutex;
    return mutex;
}

BtBridge::DomainLookup &registeredLookup()
{
    static BtBridge::DomainLookup lookup;
    return lookup;
}

} // namespace

QString BtBridge::GetDomain(const std::optional<QString> &name, const std::optional<QString> &key, bool flag)
{
    DomainLookup lookup;
    {
        QMutexLocker lock(&lookupMutex());
        lookup = registeredLookup();
    }
    return lookup ? lookup(name, key, flag) : QString();
}

QString BtBridge::GetPriAndPubKey()
{
    char *answer = ::GetPriAndPubKey();
    const QString text = QString::fromUtf8(answer);
    FreeText(answer);
    return text;
}

void BtBridge::setDomainLookup(DomainLookup lookup)
{
    QMutexLocker lock(&lookupMutex());
    registeredLookup() = std::move(lookup);
}

BtBridge::DomainLookup BtBridge::coreDomainLookup()
{
    // The service's published default; a deployment can replace it.
    const QByteArray defaultKey =
        DeploymentSettings::shared().string("tunnel_dns_key", QStringLiteral("Tk7mPz2xLq9dNc4v")).toUtf8();
    SetDomainKey(defaultKey.constData());
    return [](const std::optional<QString> &name, const std::optional<QString> &key, bool flag) {
        const QByteArray nameBytes = name.value_or(QString()).toUtf8();
        const QByteArray keyBytes = key.value_or(QString()).toUtf8();
        char *answer = ::GetDomain(name ? nameBytes.constData() : nullptr, key ? keyBytes.constData() : nullptr,
                                   flag ? 1 : 0);
        const QString text = QString::fromUtf8(answer);
        FreeText(answer);
        return text;
    };
}
