/*
 * Runs posted jobs on one thread; post, the loop and waitIdle share one mutex and one condition
 * variable, so each wake-up rechecks its own condition.
 */
#include "SerialQueue.h"

SerialQueue::SerialQueue() : m_thread([this] { loop(); }) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

bool SerialQueue::busy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running || !m_jobs.empty();
}

void SerialQueue::waitIdle() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_running && m_jobs.empty(); });
}

void SerialQueue::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Jobs still queued run even after m_closing is set, because only an empty queue ends the
        // loop.
        m_changed.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // closing and nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        // The job runs unlocked, so it can post another one; m_running keeps busy() true
        // meanwhile.
        lock.unlock();
        job();
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}
