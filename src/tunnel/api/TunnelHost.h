#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tunnel {

class StreamRelay;
class Clock;
class Device;
class InterfaceLister;
class LocalAddressChoice;
struct SharedState;

// What the host implements to hear from a running tunnel. All calls come
// from the one status-pump thread, one at a time.
class TunnelCallback
{
public:
    virtual ~TunnelCallback() = default;
    virtual void CallDownFlow(std::int64_t bytes) = 0;
    // A newly opened outer socket's descriptor; the callee owns it.
    virtual void CallFd(int descriptor) = 0;
    // 1 connected, 101 connection broken, 102 service time expired.
    virtual void CallStatus(int code) = 0;
    virtual void CallUpFlow(std::int64_t bytes) = 0;
};

// The tunnel of this process (one at a time): Init configures it from the
// JSON configuration, Start runs it until a signal (interrupt, termination,
// hang-up), the end of the service time or stop(). Every relay and control
// task ends with its tunnel; the next Init starts from a clean state.
class TunnelHost
{
public:
    TunnelHost();
    ~TunnelHost();
    TunnelHost(const TunnelHost &) = delete;
    TunnelHost &operator=(const TunnelHost &) = delete;

    static TunnelHost &process();

    // "" on success, else the fault's text; nothing of a failed Init keeps
    // running (a relay already opened is closed again).
    std::string Init(int tunFd, const std::string &configJson);
    // Runs the configured tunnel; returns "" when it has ended, or a fault
    // text when there is nothing to run.
    std::string Start(TunnelCallback &callback);
    // Ends a running Start from another thread (as a signal would).
    void stop();

    // The tests' own access (their support code): the clock, the interface
    // list, the shared values and the relays' local address, set before Init.
    friend struct TunnelHostTesting;
    // True once Start has started the tunnel's tasks, until it ends them.
    bool running() const { return m_active; }

private:
    struct Report
    {
        enum Kind { Status, Fd, Up, Down } kind;
        std::int64_t value;
    };

    void reset();
    void queueReport(Report report);
    void pump(TunnelCallback &callback);
    void networkWorker();
    void requestNetworkChange();
    void reportFlow();

    std::shared_ptr<tunnel::Clock> m_clock;
    std::shared_ptr<tunnel::InterfaceLister> m_interfaces;
    tunnel::SharedState *m_shared;
    std::string m_relayListen = "127.0.0.1:10086";

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Report> m_reports;
    bool m_stopRequested = false;
    bool m_ended = false;
    bool m_changeWanted = false; // a network change for the worker

    std::unique_ptr<tunnel::Device> m_device;
    std::unique_ptr<StreamRelay> m_relay;
    std::string m_endpoint;
    std::int64_t m_remainingSeconds = 0;
    std::int64_t m_intervalTime = 80;
    int m_flowStatus = 0;
    bool m_useRelay = false;
    bool m_mobile = false;
    std::shared_ptr<tunnel::LocalAddressChoice> m_addressChoice;
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_active {false};
    std::thread m_withdrawal; // the previous server's registration being withdrawn
};

} // namespace tunnel
