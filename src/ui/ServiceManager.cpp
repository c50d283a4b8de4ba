/*
 * Holds one instance, built on first use, whose accept flag is read from the store in the
 * constructor and written back by markAccepted.
 */
#include "ServiceManager.h"

#include "CryptStore.h"
#include "Store.h"

#include <memory>

namespace {

std::unique_ptr<ServiceManager> &sharedSlot()
{
    static std::unique_ptr<ServiceManager> instance;
    return instance;
}

} // namespace

ServiceManager::ServiceManager(CryptStore &store) : m_store(&store)
{
    accept = store.boolValue(ServiceManagerKey, false);
}

ServiceManager &ServiceManager::shared()
{
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<ServiceManager>(Store::shared().cryptStore());
    return *slot;
}

void ServiceManager::resetShared(CryptStore *store)
{
    // The old instance is destroyed here, so a reference from an earlier shared() must not be used
    // afterwards.
    sharedSlot() = std::make_unique<ServiceManager>(store ? *store : Store::shared().cryptStore());
}

void ServiceManager::markAccepted()
{
    accept = true;
    m_store->setBool(true, ServiceManagerKey);
}
