#pragma once

#include <QByteArray>
#include <QString>
#include <QtPlugin>

#include <functional>

#include "KeychainBackend.h"

// The system keyring's jobs as the keyring module (velto_keychain) offers
// them: QtKeychain and the Secret Service behind it. The module is loaded by
// the keyring's worker thread with the first job of the process
// (QtKeychainBackend), and every job is started on that thread.
class KeyringJobs
{
public:
    enum class Operation { read, write, remove };

    // The store's error numbers the client gives itself (QtKeychain's own).
    static constexpr int kNoBackendAvailable = 5;
    static constexpr int kOtherError = 7;

    virtual ~KeyringJobs() = default;
    // Starts one job on the calling thread, whose event loop runs it; done
    // is called there once, with the answer (data only for a read). The
    // item is kept in the keyring only, never in a plain file.
    virtual void start(Operation operation, const QString &service, const QString &key, const QByteArray &data,
                       std::function<void(KeychainBackend::Result)> done) = 0;
};

#define VeltoKeyringJobs_iid "org.velto.KeyringJobs/1"
Q_DECLARE_INTERFACE(KeyringJobs, VeltoKeyringJobs_iid)
