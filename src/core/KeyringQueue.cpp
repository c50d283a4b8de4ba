#include "KeyringQueue.h"

#include <QObject>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>

#include "Keychain.h"

namespace {

using Result = KeychainBackend::Result;
using Status = KeychainBackend::Status;
using Clock = std::chrono::steady_clock;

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
    bool verify = false;              // an earlier write of the item failed: read it before writing
};

} // namespace

struct KeyringQueue::State
{
    QString service;
    Listener answered;
    Retry retry;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;      // waiting their turn
    std::deque<Job> due;       // refused: again at retryAt, or once the keyring answers a call
    Clock::time_point retryAt;
    int backoffMs = 0;         // 0: the last call was answered
    // What each item holds as far as this queue's calls tell; nullopt: no item.
    QHash<QString, std::optional<QByteArray>> known;
    bool busy = false;         // a call is under way
    bool stopping = false;
    int untaken = 0;           // writes and removals handed over, not taken by the keyring
    int takenUnheard = 0;      // taken, the listener not told yet
    quint64 lastTicket = 0;
    QList<Answer> answers;     // not handed to the listener yet
    QObject *context = nullptr; // null once the queue is ending
    bool deliveryPosted = false;

    // On the worker: takes the jobs in turn until the queue ends.
    void run(const std::shared_ptr<State> &self);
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
    // Without the lock: the keyring's answer to one job.
    Result call(const Job &job) const;
    // With the lock held: what the keyring did with a write or removal.
    void taken(const Job &job, const Result &result, const std::shared_ptr<State> &self);
    void refused(Job job, const Result &result, const std::shared_ptr<State> &self);
    void tell(const Job &job, const Result &result, const std::shared_ptr<State> &self);
    // With the lock held: the due calls wait their turn again, ahead of the
    // writes and removals waiting.
    void requeueDue();
    // On the queue's thread: the answers so far, to the listener.
    void deliver();
};

Result KeyringQueue::State::call(const Job &job) const
{
    switch (job.kind) {
    case Job::Kind::read:
        return job.backend->read(service, job.key);
    case Job::Kind::write:
        if (job.verify) {
            const Result current = job.backend->read(service, job.key);
            if (!current.answered())
                return current;
            if (current.ok() && current.data == job.data)
                return Result{Status::Ok, {}, 0, {}};
        }
        return job.backend->write(service, job.key, job.data);
    case Job::Kind::remove:
        return job.backend->remove(service, job.key);
    }
    return {};
}

void KeyringQueue::State::tell(const Job &job, const Result &result, const std::shared_ptr<State> &self)
{
    answers.append({job.key, job.ticket, job.kind == Job::Kind::remove, result});
    if (context && !deliveryPosted) {
        deliveryPosted = true;
        QMetaObject::invokeMethod(context, [self] { self->deliver(); }, Qt::QueuedConnection);
    }
}

void KeyringQueue::State::taken(const Job &job, const Result &result, const std::shared_ptr<State> &self)
{
    --untaken;
    ++takenUnheard;
    known.insert(job.key, job.kind == Job::Kind::write ? std::optional<QByteArray>(job.data) : std::nullopt);
    tell(job, result, self);
}

void KeyringQueue::State::refused(Job job, const Result &result, const std::shared_ptr<State> &self)
{
    tell(job, result, self);
    // A call that timed out may still be done: what the item holds is not known.
    known.remove(job.key);
    job.verify = job.kind == Job::Kind::write;
    // What waits behind a refused call meets the same keyring: due, untried,
    // in order, the refused one last (an item the keyring keeps refusing
    // holds up no other).
    for (auto it = jobs.begin(); it != jobs.end();) {
        if (it->batch) {
            ++it;
            continue;
        }
        due.push_back(std::move(*it));
        it = jobs.erase(it);
    }
    due.push_back(std::move(job));
    backoffMs = backoffMs == 0 ? retry.firstMs : std::min(backoffMs * 2, retry.maxMs);
    retryAt = Clock::now() + std::chrono::milliseconds(backoffMs);
}

void KeyringQueue::State::requeueDue()
{
    const auto firstWrite = std::find_if(jobs.begin(), jobs.end(), [](const Job &job) { return !job.batch; });
    jobs.insert(firstWrite, std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
    due.clear();
}

void KeyringQueue::State::deliver()
{
    QList<Answer> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        batch.swap(answers);
        takenUnheard = 0;
        deliveryPosted = false;
    }
    if (!batch.isEmpty() && answered)
        answered(batch);
}

void KeyringQueue::State::run(const std::shared_ptr<State> &self)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        while (!stopping && jobs.empty()) {
            if (due.empty())
                changed.wait(lock);
            else if (Clock::now() >= retryAt)
                requeueDue();
            else
                changed.wait_until(lock, retryAt);
        }
        if (stopping)
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        if (job.batch && job.batch->abandoned)
            continue;
        if (!job.batch) {
            // Nothing to do when the item already is as asked.
            const auto item = known.constFind(job.key);
            if (item != known.cend() && (job.kind == Job::Kind::write ? *item == job.data : !item->has_value())) {
                taken(job, Result{Status::Ok, {}, 0, {}}, self);
                changed.notify_all();
                continue;
            }
        }
        busy = true;
        lock.unlock();
        const Result result = call(job);
        lock.lock();
        busy = false;
        if (stopping)
            return;
        if (job.batch) {
            ReadBatch &batch = *job.batch;
            if (!batch.abandoned) {
                batch.results.insert(job.key, result);
                --batch.left;
                if (!result.answered()) {
                    // The keyring that refused this read refuses the others alike.
                    for (auto it = jobs.begin(); it != jobs.end();) {
                        if (it->batch != job.batch) {
                            ++it;
                            continue;
                        }
                        batch.results.insert(it->key, result);
                        --batch.left;
                        it = jobs.erase(it);
                    }
                }
            }
            if (result.ok())
                known.insert(job.key, result.data);
            else if (result.status == Status::NotFound)
                known.insert(job.key, std::nullopt);
        } else if (result.answered()) {
            taken(job, result, self);
        } else {
            refused(std::move(job), result, self);
        }
        if (result.answered()) {
            // The keyring answers again: what it refused before goes now.
            backoffMs = 0;
            if (!due.empty())
                requeueDue();
        }
        changed.notify_all();
    }
}

KeyringQueue::KeyringQueue(const QString &service, Listener answered)
    : KeyringQueue(service, std::move(answered), Retry{})
{
}

KeyringQueue::KeyringQueue(const QString &service, Listener answered, Retry retry)
    : m_state(std::make_shared<State>()), m_context(std::make_unique<QObject>())
{
    m_state->service = service;
    m_state->answered = std::move(answered);
    m_state->retry = {std::max(1, retry.firstMs), std::max(std::max(1, retry.firstMs), retry.maxMs)};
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
        m_state->due.clear();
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
    // A call of the item not begun yet takes the newer value in its place.
    auto replaced = [&](std::deque<Job> &waiting) {
        for (Job &job : waiting) {
            if (!job.batch && job.key == key) {
                job.kind = kind;
                job.data = data;
                job.ticket = ticket;
                job.backend = backend;
                return true;
            }
        }
        return false;
    };
    if (replaced(m_state->jobs) || replaced(m_state->due))
        return ticket;
    m_state->jobs.push_back(Job{kind, key, data, ticket, std::move(backend), {}});
    ++m_state->untaken;
    m_state->changed.notify_all();
    return ticket;
}

quint64 KeyringQueue::write(const QString &key, const QByteArray &data) { return handOver(false, key, data); }

quint64 KeyringQueue::remove(const QString &key) { return handOver(true, key, {}); }

int KeyringQueue::remaining() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->untaken + m_state->takenUnheard;
}

void KeyringQueue::retryNow()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->due.empty())
            return;
        m_state->requeueDue();
    }
    m_state->changed.notify_all();
}

bool KeyringQueue::settle(QDeadlineTimer deadline)
{
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->waitUntil(lock, deadline, [this] { return m_state->jobs.empty() && !m_state->busy; });
    }
    m_state->deliver();
    return remaining() == 0;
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
