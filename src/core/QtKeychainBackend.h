#pragma once

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "KeychainBackend.h"
#include "KeyringJobs.h"

class QObject;
class QThread;

// The system keyring through QtKeychain (the Secret Service over D-Bus on
// Linux), which the keyring module carries (KeyringJobs). QtKeychain works
// with asynchronous jobs whose queue belongs to the thread that starts the
// first job, so every job of the process is started on one worker thread
// owned by this object, which also loads the module with the first job; a
// module that does not load answers every job as a missing keyring. Callers
// wait for the answer:
// the main thread in a local event loop that keeps timers and network replies
// going (user input waits), other threads on a condition variable. The worker
// never needs the caller's thread, so a caller cannot deadlock it.
// Nothing else in the process may start QtKeychain jobs.
// Through libsecret every job of the process shares one Secret Service
// session (opened once, with the default collection's alias read once): a
// write is one CreateItem call. gnome-keyring rewrites its keyring file on
// each, so many writes cost time in proportion to the items it holds.
class QtKeychainBackend : public KeychainBackend
{
public:
    static std::shared_ptr<QtKeychainBackend> shared();
    ~QtKeychainBackend() override;

    Result read(const QString &service, const QString &key) override;
    Result write(const QString &service, const QString &key, const QByteArray &data) override;
    Result remove(const QString &service, const QString &key) override;

    // Starts the worker, which loads the keyring module, without waiting:
    // the first job then finds it loaded.
    void prepare();

    // How long a caller waits for the keyring (a locked keyring may prompt).
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    QtKeychainBackend();
    struct Pending;
    Result run(KeyringJobs::Operation operation, const QString &service, const QString &key,
               const QByteArray &data = {});
    bool ensureWorker();
    // Ends the worker (when the application object goes away); callers still
    // waiting get an error.
    void stop();

    QMutex m_lifecycle;
    QThread *m_thread = nullptr;   // made on first use, once an application object exists
    QObject *m_context = nullptr;  // lives in m_thread; jobs are started from it
    bool m_stopped = false;
    std::vector<std::weak_ptr<Pending>> m_pending;
    std::atomic<int> m_timeoutMs{60000};
};
