#pragma once

// Relay servers for tests: each takes the relay's outer connections and
// forwards the datagrams they carry to a UDP peer (the tunnel's server side),
// and the peer's answers back. All listen on 127.0.0.1, on a free port.

#include "transport/SocketAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A UDP socket on 127.0.0.1 (the engine's socket, or the WireGuard peer).
class UdpEnd
{
public:
    UdpEnd();
    ~UdpEnd();
    tunnel::Address address() const;
    unsigned short port() const;
    void sendTo(const tunnel::Address &to, const Bytes &datagram) const;
    // The next datagram within `limit` (a generous bound; never a test of speed).
    std::optional<Bytes> receive(std::chrono::milliseconds limit = std::chrono::seconds(10),
                                 tunnel::Address *from = nullptr) const;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The address the servers listen on: 127.0.0.1 unless a namespace test
// gives its own.
void setRelayTestServerHost(const std::string &ipv4);
// The port they listen on: 0 (any free one) unless given.
void setRelayTestServerPort(unsigned short port);

// Common base: accepted sessions, each bridged to the UDP peer through a
// socket of its own.
class RelayTestServer
{
public:
    virtual ~RelayTestServer();
    std::string address() const; // "<host>:port"
    unsigned short port() const { return m_port; }
    int accepted() const;
    // Waits (bounded) until `count` sessions were accepted.
    bool waitAccepted(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Drops every open session from the server side.
    virtual void dropSessions() = 0;
    // Sent to every new session before anything else.
    void speakFirst(Bytes datagram) { m_greeting = std::move(datagram); }

protected:
    void counted();
    unsigned short m_port = 0;
    std::optional<Bytes> m_greeting;
    tunnel::Address m_peer;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    int m_accepted = 0;
    std::atomic<bool> m_stopping {false};
};

// TCP: unframes the length-marked datagrams; `raw` writes bytes unframed to
// every session (to send corrupt lengths or split frames).
class TcpUnframer : public RelayTestServer
{
public:
    explicit TcpUnframer(const tunnel::Address &peer);
    ~TcpUnframer() override;
    void dropSessions() override;
    void raw(const Bytes &bytes);

private:
    void acceptLoop();
    void serve(int fd);
    int m_listener;
    std::thread m_acceptThread;
    std::vector<int> m_sessions;
    std::vector<std::thread> m_threads;
};

// KCP: one UDP socket, sessions by sender address and conversation id. Like
// the relay's own sessions it sends each message at once; with
// `flushOnInput` it also acknowledges what arrived at once instead of at the
// next interval.
class KcpListener : public RelayTestServer
{
public:
    explicit KcpListener(const tunnel::Address &peer, bool flushOnInput = false);
    ~KcpListener() override;
    void dropSessions() override;

private:
    struct Session;
    void loop();
    int m_socket;
    bool m_flushOnInput;
    std::thread m_thread;
    std::vector<std::unique_ptr<Session>> m_sessions;
};

// WebSocket, plain or TLS with a certificate for `certificateHost` ("localhost"
// or "127.0.0.1") signed by a CA the fixture made (caFile()).
class WebSocketServer : public RelayTestServer
{
public:
    struct Tls
    {
        std::string certificateFile;
        std::string keyFile;
    };
    WebSocketServer(const tunnel::Address &peer, std::optional<Tls> tls);
    ~WebSocketServer() override;
    void dropSessions() override;
    // Sends one message of `size` bytes to every open session.
    void sendLarge(std::size_t size);
    // The target of the last opening handshake.
    std::string lastTarget() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// A CA and a server certificate for a host made with the openssl tool in a
// fresh folder; removed with the object.
class TestCertificates
{
public:
    explicit TestCertificates(const std::string &host);
    ~TestCertificates();
    std::string caFile() const { return m_dir + "/ca.pem"; }
    std::string otherCaFile() const { return m_dir + "/other-ca.pem"; }
    WebSocketServer::Tls serverTls() const { return {m_dir + "/server.pem", m_dir + "/server.key"}; }
    bool ok() const { return m_ok; }

private:
    std::string m_dir;
    bool m_ok = false;
};
