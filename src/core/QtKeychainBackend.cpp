#include "QtKeychainBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include "ModuleLoader.h"

struct QtKeychainBackend::Pending
{
    QMutex mutex;
    QWaitCondition done;
    bool finished = false;
    Result result;
    QEventLoop *loop = nullptr; // the main thread's waiting loop, guarded by mutex

    void finish(Result r)
    {
        QMutexLocker lock(&mutex);
        if (finished)
            return;
        result = std::move(r);
        finished = true;
        done.wakeAll();
        if (loop)
            QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    }
};

namespace {

// The keyring module, loaded on the worker thread by its first job.
KeyringJobs *keyringJobs(QString *error)
{
    QString why;
    KeyringJobs *jobs = ModuleLoader::load<KeyringJobs>(QStringLiteral("velto_keychain"), &why);
    if (!jobs)
        *error = QStringLiteral("no keyring: the keyring module did not load: ") + why;
    return jobs;
}

} // namespace

std::shared_ptr<QtKeychainBackend> QtKeychainBackend::shared()
{
    static const std::shared_ptr<QtKeychainBackend> instance(new QtKeychainBackend());
    return instance;
}

QtKeychainBackend::QtKeychainBackend() = default;

QtKeychainBackend::~QtKeychainBackend()
{
    stop();
    delete m_context;
    delete m_thread;
}

bool QtKeychainBackend::ensureWorker()
{
    // Called with m_lifecycle held.
    if (m_stopped)
        return false;
    if (m_thread)
        return true;
    if (!QCoreApplication::instance())
        return false; // no application object yet: report an error, try again later
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("keychain"));
    m_context = new QObject();
    m_context->moveToThread(m_thread);
    m_thread->start();
    // The worker must not outlive the application object. Only the shared
    // instance is ever made, so one pointer serves the clean-up routine.
    static QtKeychainBackend *self = nullptr;
    self = this;
    qAddPostRoutine([] { self->stop(); });
    return true;
}

void QtKeychainBackend::stop()
{
    std::vector<std::weak_ptr<Pending>> waiting;
    QThread *thread = nullptr;
    {
        QMutexLocker lock(&m_lifecycle);
        if (m_stopped)
            return;
        m_stopped = true;
        thread = m_thread;
        waiting.swap(m_pending);
    }
    if (thread) {
        thread->quit();
        thread->wait();
    }
    // Jobs that never ran will not answer: release whoever waits for them.
    for (const auto &w : waiting)
        if (auto p = w.lock())
            p->finish({Status::Error, {}, KeyringJobs::kOtherError, QStringLiteral("the keyring worker has stopped"),
                       Result::Cause::other});
}

void QtKeychainBackend::prepare()
{
    QMutexLocker lock(&m_lifecycle);
    if (!ensureWorker())
        return;
    QMetaObject::invokeMethod(
        m_context,
        [] {
            QString error;
            keyringJobs(&error);
        },
        Qt::QueuedConnection);
}

KeychainBackend::Result QtKeychainBackend::run(KeyringJobs::Operation operation, const QString &service,
                                                const QString &key, const QByteArray &data)
{
    auto pending = std::make_shared<Pending>();
    {
        QMutexLocker lock(&m_lifecycle);
        if (!ensureWorker())
            return {Status::Error, {}, KeyringJobs::kNoBackendAvailable, QStringLiteral("no keyring worker"),
                    Result::Cause::noKeyring};
        if (QThread::currentThread() == m_thread)
            return {Status::Error, {}, KeyringJobs::kOtherError, QStringLiteral("keyring called from its own worker")};
        std::erase_if(m_pending, [](const std::weak_ptr<Pending> &w) { return w.expired(); });
        m_pending.push_back(pending);
        QMetaObject::invokeMethod(
            m_context,
            [pending, operation, service, key, data] {
                QString error;
                KeyringJobs *jobs = keyringJobs(&error);
                if (!jobs) {
                    pending->finish({Status::Error, {}, KeyringJobs::kNoBackendAvailable, error,
                                     Result::Cause::noKeyring});
                    return;
                }
                jobs->start(operation, service, key, data, [pending](Result r) { pending->finish(std::move(r)); });
            },
            Qt::QueuedConnection);
    }

    const int timeoutMs = m_timeoutMs.load();
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        {
            QMutexLocker lock(&pending->mutex);
            if (!pending->finished)
                pending->loop = &loop;
        }
        if (pending->loop) {
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            QMutexLocker lock(&pending->mutex);
            pending->loop = nullptr;
        }
    } else {
        QDeadlineTimer deadline(timeoutMs);
        QMutexLocker lock(&pending->mutex);
        while (!pending->finished && pending->done.wait(&pending->mutex, deadline)) {
        }
    }
    QMutexLocker lock(&pending->mutex);
    if (!pending->finished)
        return {Status::Error, {}, KeyringJobs::kOtherError, QStringLiteral("the keyring did not answer in time"),
                Result::Cause::locked};
    return pending->result;
}

KeychainBackend::Result QtKeychainBackend::read(const QString &service, const QString &key)
{
    return run(KeyringJobs::Operation::read, service, key);
}

KeychainBackend::Result QtKeychainBackend::write(const QString &service, const QString &key, const QByteArray &data)
{
    return run(KeyringJobs::Operation::write, service, key, data);
}

KeychainBackend::Result QtKeychainBackend::remove(const QString &service, const QString &key)
{
    return run(KeyringJobs::Operation::remove, service, key);
}
