#pragma once

#include "common/Clock.h"
#include "service/NetworkInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The control tasks around one running tunnel, each a ticker on the tunnel's
// Clock (the engine's timer thread; a ManualClock runs them inside advance()):
//
//   checkIntervalTime            every 1 s   silence watchdog: re-dial at each
//                                            multiple of 20 s of silence, status
//                                            101 once silence passes intervalTime
//   taskSendHandshakeInitiation  every 10 s  a fresh handshake initiation
//   taskSendFlow                 every 1 s   traffic counters (flowStatus 1 only)
//   taskGC                       every 2 s   memory back to the system (mobile only)
//   MonitorWifi                  every 5 s   follows a new "en0" address (mobile,
//                                            no relay only)
//   TaskExpireTime               every 5 s   status 102 from the end of the
//                                            service time on, four times, and
//                                            the end of the tunnel with the fourth
//
// Tickers start together at start() (the first tick one period later) and all
// stop at stop(), which also waits for a tick that is running. What a task
// does to the world goes through ControlHooks, which must not block for long
// and must not call stop().
namespace tunnel {

struct ControlSettings
{
    std::shared_ptr<Clock> clock = Clock::system();
    // When the server was last heard (Unix seconds of `clock`); the watchdog
    // resets it when it reports 101.
    std::atomic<std::int64_t> *lastReceiveTime = nullptr;
    std::shared_ptr<InterfaceLister> interfaces = InterfaceLister::system();
    bool mobile = false;   // the TUN device uses the mobile framing
    bool useRelay = false; // the engine talks to a local relay
    int flowStatus = 0;
    std::int64_t intervalTime = 80; // silence limit in seconds
    std::int64_t remainingSeconds = 0;
};

struct ControlHooks
{
    std::function<void(int code)> status;
    // Relay: ask it to re-dial its server.
    std::function<void()> redial;
    // Without a relay: re-apply the saved endpoint (the device's ChangeNetwork).
    std::function<void()> changeNetwork;
    // A first handshake initiation to the peer (none without a peer).
    std::function<void()> sendHandshake;
    // Report the peer's cumulative sent, then received bytes (none without a peer).
    std::function<void()> reportFlow;
    // Return freed memory to the operating system.
    std::function<void()> returnMemory;
    // The local address of the UDP socket ("192.168.1.20:51000"), "" without one.
    std::function<std::string()> socketAddress;
    // The service time is over: end the tunnel.
    std::function<void()> expired;
};

class ControlTasks
{
public:
    ControlTasks(ControlSettings settings, ControlHooks hooks);
    ~ControlTasks();
    ControlTasks(const ControlTasks &) = delete;
    ControlTasks &operator=(const ControlTasks &) = delete;

    void start();
    void stop();

private:
    using Body = void (ControlTasks::*)();
    void every(std::chrono::seconds period, Body body);
    void schedule(std::size_t slot, TimePoint at);

    void checkIntervalTime();
    void taskSendHandshakeInitiation();
    void taskSendFlow();
    void taskGC();
    void MonitorWifi();
    void TaskExpireTime();

    ControlSettings m_settings;
    ControlHooks m_hooks;

    struct Ticker
    {
        std::chrono::seconds period;
        Body body;
        Clock::TimerId timer = 0;
    };
    // Outlives the tasks: a tick the clock already took off its list may
    // reach it after stop() has returned, and then does nothing.
    struct Gate
    {
        std::mutex lock;
        std::condition_variable idle;
        int running = 0; // ticks in progress
        bool stopped = false;
        bool started = false;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::vector<Ticker> m_tickers; // guarded by the gate's lock

    std::int64_t m_expiryElapsed = 0;
    int m_expiryReports = 0;
};

// Gives memory the allocator holds but does not use back to the system.
void returnMemoryToSystem();

} // namespace tunnel
