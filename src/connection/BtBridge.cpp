#include "BtBridge.h"

#include <QMutex>

#include <memory>
#include <mutex>

#include "DeploymentSettings.h"
#include "LogManager.h"
#include "ModuleLoader.h"
#include "TunnelCore.h"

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

// The tunnel-core module, loaded on the calling thread on first use; null
// (logged with the reason) when it does not load.
TunnelCore *tunnelCore()
{
    QString error;
    TunnelCore *core = ModuleLoader::load<TunnelCore>(QString::fromLatin1(BtBridge::kModule), &error);
    if (!core)
        logInfo({QStringLiteral("tunnel core unavailable:"), error});
    return core;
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
    TunnelCore *core = tunnelCore();
    return core ? core->newKeyPair() : QString();
}

void BtBridge::setDomainLookup(DomainLookup lookup)
{
    QMutexLocker lock(&lookupMutex());
    registeredLookup() = std::move(lookup);
}

BtBridge::DomainLookup BtBridge::coreDomainLookup()
{
    // The service's published default; a deployment can replace it. The core
    // is loaded, and given the key, with the first lookup.
    const QByteArray defaultKey =
        DeploymentSettings::shared().string("tunnel_dns_key", QStringLiteral("Tk7mPz2xLq9dNc4v")).toUtf8();
    auto keyGiven = std::make_shared<std::once_flag>();
    return [defaultKey, keyGiven](const std::optional<QString> &name, const std::optional<QString> &key, bool flag) {
        TunnelCore *core = tunnelCore();
        if (!core)
            return QString();
        std::call_once(*keyGiven, [&] { core->setDomainKey(defaultKey); });
        return core->domain(name, key, flag ? 1 : 0);
    };
}
