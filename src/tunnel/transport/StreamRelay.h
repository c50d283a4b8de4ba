#pragma once

#include "RelayConnection.h"
#include "SocketAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tunnel {

// What a relay needs from its host: where to report, how to log.
struct RelayHooks
{
    // A new outer socket's descriptor after each successful dial; the
    // receiver owns it. Called on the relay's own threads.
    std::function<void(int descriptor)> reportDescriptor;
    std::function<void(const std::string &)> logInfo;
    std::function<void(const std::string &)> logError;
    // Whole seconds of a clock, for the re-dial spacing (tests turn it).
    std::function<std::int64_t()> nowSeconds;
};

struct RelaySettings
{
    std::string kind;                   // "tcp", "kcp", "websocket": the prefix of log lines
    std::string connectionName;         // "tcp", "kcp", "ws": in the line that names a new connection
    std::string listenAddress = "127.0.0.1:10086";
    int deviceType = 3;                 // 3: pooled buffers and a queue writer; else one write per read
    int redialSpacingSeconds = 3;       // 0: every request re-dials
    bool redialWhenReadEnds = false;    // the WebSocket relay re-dials by itself
    bool logReadError = true;           // the TCP relay ends its reader silently
    // A datagram socket already connected to the engine (one end of a socket
    // pair); -1 to bind a UDP socket at listenAddress instead. The relay owns it.
    int localSocket = -1;
    std::chrono::milliseconds startPause {500};
    // Turns a datagram from the engine into what the connection writes
    // (the TCP relay sets its length field); false drops the datagram.
    std::function<bool(std::span<std::uint8_t>)> prepareOutgoing;
    // Prints one line per read of the local socket on standard output
    // (the KCP relay's trace on device type 3).
    bool traceLocalReads = false;
};

// The frame every relay shares: the local datagram socket on which the
// engine's datagrams arrive, the outer connection they travel on, the bounded
// write path, the re-dial task and the hand-over of each new outer socket.
//
// Only the engine's own socket is heard: with a socket pair nothing else can
// reach the relay; with a UDP socket only datagrams from the address given to
// setEngineAddress() are taken, all others dropped. Replies from the server go
// to that address alone.
//
// Threads: the local reader, the queue writer (device type 3), the reader of
// the current outer connection and the re-dial task. The outer connection is
// swapped under a short lock; dials run outside it, each within its own time
// limit. requestRedial() never blocks.
class StreamRelay
{
public:
    // Binds the local side, dials once and starts the threads; on failure
    // returns null with `error` set (the local socket is closed again).
    static std::unique_ptr<StreamRelay> start(RelaySettings settings, Dialer dial, RelayHooks hooks, std::string &error);
    ~StreamRelay();

    StreamRelay(const StreamRelay &) = delete;
    StreamRelay &operator=(const StreamRelay &) = delete;

    // The engine's UDP address, the one sender the relay listens to.
    void setEngineAddress(const tunnel::Address &address);
    // Asks for a re-dial; returns at once. Each request is served once (up
    // to a handful queued), subject to the re-dial spacing.
    void requestRedial();
    // Stops every thread and closes the outer connection and the local
    // socket. Idempotent; also run by the destructor.
    void close();

    // The bound local address (for tests that bind port 0).
    tunnel::Address localAddress() const;
    std::string localAddressText() const { return tunnel::toText(localAddress()); }
    bool connected() const;
    // Counters, for tests and statistics.
    std::uint64_t redials() const { return m_redials; }
    std::uint64_t redialRequestsServed() const { return m_served; }
    std::uint64_t droppedForeign() const { return m_droppedForeign; }

private:
    explicit StreamRelay(RelaySettings settings, Dialer dial, RelayHooks hooks);

    struct Buffer
    {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
    };

    bool openLocal(std::string &error);
    void installConnection(DialResult &&dial);
    std::shared_ptr<RelayConnection> current() const;
    void localReader();
    bool receiveLocal(Buffer &buffer);
    // Reads the datagrams waiting (at least one) into `buffers`; the accepted
    // ones come first. 0 when the relay stops or the socket failed.
    std::size_t receiveLocalBatch(std::span<Buffer *> buffers);
    void queueWriter();
    void outerReader(std::shared_ptr<RelayConnection> connection);
    void redialLoop();
    void changeNetwork();
    void deliverToEngine(std::span<const std::span<const std::uint8_t>> datagrams);
    bool writeOuter(std::span<const std::uint8_t> datagram);
    bool writeOuterBatch(std::span<const std::span<const std::uint8_t>> datagrams);
    void info(const std::string &text) const;
    void error(const std::string &text) const;
    std::int64_t now() const;

    RelaySettings m_settings;
    Dialer m_dial;
    RelayHooks m_hooks;

    int m_local = -1;
    int m_wake = -1; // eventfd that ends the local reader
    bool m_pair = false;
    mutable std::mutex m_engineLock;
    std::optional<tunnel::Address> m_engine;

    mutable std::mutex m_connectionLock;
    std::shared_ptr<RelayConnection> m_connection;
    std::thread m_readerThread; // reader of the current connection; replaced only by the re-dial task

    // Pool and queue of the device-type-3 path: 20 buffers, the reader holds
    // one, the rest are free or queued; a full pool makes the reader wait.
    // The writer takes everything queued at once and writes it as one batch.
    std::mutex m_poolLock;
    std::condition_variable m_freeReady;  // the reader waits for a free buffer
    std::condition_variable m_queueReady; // the writer waits for queued ones
    std::vector<Buffer> m_buffers;
    std::deque<Buffer *> m_free;
    std::deque<Buffer *> m_queue;

    std::mutex m_redialLock;
    std::condition_variable m_redialWanted;
    int m_pendingRedials = 0;
    std::optional<std::int64_t> m_lastRedial;

    std::atomic<bool> m_stopping {false};
    std::atomic<std::uint64_t> m_redials {0};
    std::atomic<std::uint64_t> m_served {0};
    std::atomic<std::uint64_t> m_droppedForeign {0};
    std::thread m_localThread;
    std::thread m_writerThread;
    std::thread m_redialThread;
};

} // namespace tunnel
