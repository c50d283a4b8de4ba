#include "KeyringQueue.h"

#include <QObject>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "Keychain.h"

namespace {

using Result = KeychainBackend::Result;

// The items of one readAll() call.
struct ReadBatch
{
    QHash<QString, Result> results;
    int left = 0;
    bool abandoned = false; // its deadline passed: not read any more
};

struct Job
{
    enum class Kind { read, write, remove } kind = Kind::read;
    QString key;
    QByteArray data;
    quint64 ticket = 0;
    std::shared_ptr<KeychainBackend> backend;
    std::shared_ptr<ReadBatch> batch; // reads only
};

} // namespace

struct KeyringQueue::State
{
    QString service;
    Listener answered;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool busy = false;       // a call is under way
    bool stopping = false;
    int unanswered = 0;      // writes and removals handed over, not answered by the keyring
    quint64 lastTicket = 0;
    QList<Answer> answers;   // not handed to the listener yet
    QObject *context = nullptr; // null once the queue is ending
    bool deliveryPosted = false;

    // On the worker: takes the jobs in turn until the queue ends.
    void run(std::shared_ptr<State> self);
    // Waits with the lock held until done() or the deadline; done()'s value.
    template<class Done>
    bool waitUntil(std::unique_lock<std::mutex> &lock, QDeadlineTimer deadline, Done done)
    {
        if (deadline.isForever()) {
            changed.wait(lock, done);
            return true;
        }
        return changed.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(), done);
    }
    // With the lock held: the answer is kept and the queue's thread told.
    void answer(const Job &job, const Result &result, const std::shared_ptr<State> &self);
    // On the queue's thread: the answers so far, to the listener.
    void deliver();
};

void KeyringQueue::State::answer(const Job &job, const Result &result, const std::shared_ptr<State> &self)
{
    answers.append({job.key, job.ticket, job.kind == Job::Kind::remove, result});
    --unanswered;
    if (context && !deliveryPosted) {
        deliveryPosted = true;
        QMetaObject::invokeMethod(context, [self] { self->deliver(); }, Qt::QueuedConnection);
    }
}

void KeyringQueue::State::deliver()
{
    QList<Answer> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        batch.swap(answers);
        deliveryPosted = false;
    }
    if (!batch.isEmpty() && answered)
        answered(batch);
}

void KeyringQueue::State::run(std::shared_ptr<State> self)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        if (job.batch && job.batch->abandoned)
            continue;
        busy = true;
        lock.unlock();
        Result result;
        switch (job.kind) {
        case Job::Kind::read:
            result = job.backend->read(service, job.key);
            break;
        case Job::Kind::write:
            result = job.backend->write(service, job.key, job.data);
            break;
        case Job::Kind::remove:
            result = job.backend->remove(service, job.key);
            break;
        }
        lock.lock();
        busy = false;
        if (stopping)
            return;
        if (job.batch) {
            if (!job.batch->abandoned) {
                job.batch->results.insert(job.key, result);
                --job.batch->left;
            }
        } else {
            answer(job, result, self);
            if (result.status == KeychainBackend::Status::Error) {
                // What waits behind a refused call meets the same keyring.
                for (auto it = jobs.begin(); it != jobs.end();) {
                    if (it->batch) {
                        ++it;
                        continue;
                    }
                    answer(*it, result, self);
                    it = jobs.erase(it);
                }
            }
        }
        changed.notify_all();
    }
}

KeyringQueue::KeyringQueue(const QString &service, Listener answered)
    : m_state(std::make_shared<State>()), m_context(std::make_unique<QObject>())
{
    m_state->service = service;
    m_state->answered = std::move(answered);
    m_state->context = m_context.get();
    m_worker = std::thread([state = m_state] { state->run(state); });
}

KeyringQueue::~KeyringQueue()
{
    bool callUnderWay = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        m_state->context = nullptr;
        m_state->jobs.clear();
        callUnderWay = m_state->busy;
    }
    m_state->changed.notify_all();
    // A keyring that does not answer keeps its call (and the thread) until
    // it does; nobody waits for it.
    if (callUnderWay)
        m_worker.detach();
    else
        m_worker.join();
}

quint64 KeyringQueue::handOver(bool removal, const QString &key, const QByteArray &data)
{
    const auto kind = removal ? Job::Kind::remove : Job::Kind::write;
    std::shared_ptr<KeychainBackend> backend = Keychain::backend();
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const quint64 ticket = ++m_state->lastTicket;
    for (Job &waiting : m_state->jobs) {
        if (!waiting.batch && waiting.key == key) {
            waiting = Job{kind, key, data, ticket, std::move(backend), {}};
            return ticket;
        }
    }
    m_state->jobs.push_back(Job{kind, key, data, ticket, std::move(backend), {}});
    ++m_state->unanswered;
    m_state->changed.notify_all();
    return ticket;
}

quint64 KeyringQueue::write(const QString &key, const QByteArray &data) { return handOver(false, key, data); }

quint64 KeyringQueue::remove(const QString &key) { return handOver(true, key, {}); }

int KeyringQueue::unanswered() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->unanswered + int(m_state->answers.size());
}

bool KeyringQueue::finish(QDeadlineTimer deadline)
{
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->waitUntil(lock, deadline, [this] { return m_state->unanswered == 0; });
    }
    m_state->deliver();
    return unanswered() == 0;
}

QHash<QString, KeychainBackend::Result> KeyringQueue::readAll(const QStringList &keys, int patienceMs,
                                                             QDeadlineTimer deadline)
{
    auto batch = std::make_shared<ReadBatch>();
    std::shared_ptr<KeychainBackend> backend = Keychain::backend();
    QSet<QString> asked;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    for (const QString &key : keys) {
        if (asked.contains(key))
            continue;
        asked.insert(key);
        m_state->jobs.push_back(Job{Job::Kind::read, key, {}, 0, backend, batch});
        ++batch->left;
    }
    m_state->changed.notify_all();
    // Each answer gives the keyring patienceMs more, up to the deadline.
    for (int left = batch->left; left > 0; left = batch->left) {
        QDeadlineTimer patience(patienceMs);
        if (!deadline.isForever() && deadline < patience)
            patience = deadline;
        if (!m_state->waitUntil(lock, patience, [&] { return batch->left < left; })) {
            batch->abandoned = true;
            std::erase_if(m_state->jobs, [&](const Job &job) { return job.batch == batch; });
            break;
        }
    }
    return batch->results;
}
