#pragma once

#include <QStringList>

#include <memory>

#include "CryptStore.h"

// The process-wide key-value store: one CryptStore over the suite
// "Aes_Store_VELTO1" with the identity cipher and MD5 keys.
class Store
{
public:
    static Store &shared();

    // The logical keys whose values are secrets from the start: the sign-in
    // record with its token, the user record with its token, the tunnel key
    // pair. Other owners of secrets declare theirs with
    // CryptStore::declareSecretKey before the first write.
    static QStringList defaultSecretKeys();

    CryptStore &cryptStore() { return *m_cryptStore; }

private:
    Store();
    std::unique_ptr<CryptStore> m_cryptStore;
};
