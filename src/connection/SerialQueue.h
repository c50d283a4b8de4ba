#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One background thread that runs jobs one after another, in the order they
// were posted. The destructor runs the jobs already posted, then joins.
class SerialQueue
{
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void post(std::function<void()> job);
    // True while a job runs or waits.
    bool busy() const;
    // Blocks until every job posted so far has run (not from a job).
    void waitIdle() const;

private:
    void loop();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    bool m_closing = false;
    std::thread m_thread;
};
