#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Forwards TCP connections from an address of the calling thread's network
// namespace to a port on that namespace's loopback (the fake service listens
// on 127.0.0.1 only). Threads it starts inherit the namespace.
class TcpRelay
{
public:
    TcpRelay() = default;
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    bool start(const std::string &address, int port, int targetPort, std::string *why);
    void stop();

private:
    void acceptLoop();
    void pump(int client);

    int m_listen = -1;
    int m_wake = -1;
    int m_targetPort = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_pumps;
};
