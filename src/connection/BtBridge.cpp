#include "BtBridge.h"

#include <QMutex>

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
