/*
 * Keeps one process-wide flag under a mutex and wakes waiting threads through a condition variable
 * when it clears.
 */
#include "StartupGate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Gate
{
    std::mutex mutex;
    std::condition_variable opened;
    bool closed = false;
};

Gate &gate()
{
    static Gate instance;
    return instance;
}

} // namespace

void StartupGate::close()
{
    std::lock_guard lock(gate().mutex);
    gate().closed = true;
}

void StartupGate::open()
{
    {
        std::lock_guard lock(gate().mutex);
        gate().closed = false;
    }
    gate().opened.notify_all();
}

void StartupGate::waitOpen(int timeoutMs)
{
    std::unique_lock lock(gate().mutex);
    // The condition is tested before sleeping and after each wake-up, so a spurious wake-up does
    // not end the wait.
    gate().opened.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !gate().closed; });
}
