#pragma once

#include <QString>

class CryptStore;

// Remembers whether the user accepted the terms of service: the Boolean
// "ServiceManagerKey1" of the store, read once when the instance is made and
// changed afterwards only by accepting. Main thread.
class ServiceManager
{
public:
    static inline const QString ServiceManagerKey = QStringLiteral("ServiceManagerKey1");

    static ServiceManager &shared();
    // Over a given store (tests).
    explicit ServiceManager(CryptStore &store);

    bool accept = false;
    // Sets accept and stores it.
    void markAccepted();

    // Tests: the shared instance reads the given store anew (null: the process's store).
    static void resetShared(CryptStore *store = nullptr);

private:
    CryptStore *m_store;
};
