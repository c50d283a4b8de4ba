/*
 * Runs relay servers for tests in the calling process: framed TCP, KCP over UDP, and WebSocket
 * with or without TLS, plus a plain UDP end and a generator of throwaway certificates. Each server
 * unwraps a client's datagrams and passes them to one UDP peer through a socket of that session's
 * own, so the peer's answers find their session again. TCP and WebSocket sessions run on their own
 * threads and share bridge(), which sees bytes as a SessionStream and framing as a FrameCodec; KCP
 * serves its sessions from one polling thread. Session lists and the accept count are guarded by
 * m_lock. Host and port must be set before a server is constructed, since constructors bind at
 * once.
 */
#include "RelayTestServers.h"

#include "transport/StreamFrame.h"
#include "transport/kcp/Kcp.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <array>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace tunnel;

namespace {

// Port 0 asks the kernel for a free port at bind(); boundPort() then tells which one it chose.
tunnel::Address loopback(unsigned short port = 0)
{
    tunnel::Address address;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
}

// Read without a lock whenever serverAddress() or RelayTestServer::address() runs. Changing it
// under a running server alters the text address() returns, not the address the server is bound
// to.
std::string serverHost = "127.0.0.1";
// With 0 each server gets a free port of its own. With a fixed port a TCP-based server and the KCP
// one can run side by side, but two TCP-based ones cannot.
unsigned short serverPort = 0;

tunnel::Address serverAddress()
{
    tunnel::Address address = loopback(serverPort);
    // AF_INET accepts dotted IPv4 text only, so serverHost must be an address and not a host name.
    inet_pton(AF_INET, serverHost.c_str(), &reinterpret_cast<sockaddr_in *>(&address.storage)->sin_addr);
    return address;
}

unsigned short boundPort(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

int connectedUdp(const tunnel::Address &peer)
{
    int fd = socket(peer.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tunnel::widenDatagramBuffers(fd);
    // Connecting a UDP socket fixes its destination and makes the kernel drop datagrams from other
    // senders. This is why later sends on it pass no address. The caller owns the descriptor.
    connect(fd, peer.get(), peer.length);
    return fd;
}

bool readable(int fd, int ms)
{
    pollfd p {fd, POLLIN, 0};
    // A positive result can also mean an error on the socket, so true says that a read will not
    // block, not that it will succeed. An interrupted poll() counts as a timeout.
    return poll(&p, 1, ms) > 0;
}

} // namespace

void setRelayTestServerHost(const std::string &ipv4)
{
    serverHost = ipv4;
}

void setRelayTestServerPort(unsigned short port)
{
    serverPort = port;
}

UdpEnd::UdpEnd()
    : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    tunnel::Address any = loopback();
    bind(m_fd, any.get(), any.length);
}

UdpEnd::~UdpEnd()
{
    close(m_fd);
}

tunnel::Address UdpEnd::address() const
{
    return loopback(port());
}

unsigned short UdpEnd::port() const
{
    return boundPort(m_fd);
}

void UdpEnd::sendTo(const tunnel::Address &to, const Bytes &datagram) const
{
    sendto(m_fd, datagram.data(), datagram.size(), 0, to.get(), to.length);
}

// Gives nothing both on a timeout and on a failed read; `from` is written only when a datagram is
// returned.
std::optional<Bytes> UdpEnd::receive(std::chrono::milliseconds limit, tunnel::Address *from) const
{
    if (!readable(m_fd, static_cast<int>(limit.count())))
        return std::nullopt;
    // Larger than the biggest payload UDP can carry over IPv4 (65507 bytes), so a datagram is
    // never cut short here.
    Bytes datagram(65536);
    tunnel::Address sender;
    // recvfrom() reads this as the room available and replaces it with the sender's real address
    // length, so it must hold the full capacity beforehand.
    sender.length = sizeof sender.storage;
    ssize_t n = recvfrom(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&sender.storage),
                         &sender.length);
    if (n < 0)
        return std::nullopt;
    if (from)
        *from = sender;
    datagram.resize(static_cast<std::size_t>(n));
    return datagram;
}

RelayTestServer::~RelayTestServer() = default;

std::string RelayTestServer::address() const
{
    return serverHost + ":" + std::to_string(m_port);
}

int RelayTestServer::accepted() const
{
    std::lock_guard guard(m_lock);
    return m_accepted;
}

bool RelayTestServer::waitAccepted(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock guard(m_lock);
    // The condition is tested before the first wait, so a count already reached returns at once.
    // The count only grows, so sessions that have ended still count.
    return m_changed.wait_for(guard, limit, [&] { return m_accepted >= count; });
}

// Takes m_lock itself, so a caller must not hold it. The lock is released before the notification,
// so that a woken waiter does not run straight into it.
void RelayTestServer::counted()
{
    {
        std::lock_guard guard(m_lock);
        ++m_accepted;
    }
    m_changed.notify_all();
}

// --- TCP ---------------------------------------------------------------------

TcpUnframer::TcpUnframer(const tunnel::Address &peer)
    : m_listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    m_peer = peer;
    int one = 1;
    // Lets a server bind a fixed port again while connections of an earlier one still linger in
    // TIME_WAIT.
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    tunnel::Address any = serverAddress();
    bind(m_listener, any.get(), any.length);
    listen(m_listener, 16);
    m_port = boundPort(m_listener);
    // Started last: the thread uses the listener, and a client may connect as soon as the
    // constructor returns, because listen() already queues connections.
    m_acceptThread = std::thread(&TcpUnframer::acceptLoop, this);
}

// The order matters. Shutting the listener down wakes accept4(), and joining that thread first
// means no session or thread is added afterwards. Shutting the sessions down then ends their reads
// so that their threads can be joined. Descriptors are closed last, because a number closed
// earlier could be reused by the process while a thread still works with it.
TcpUnframer::~TcpUnframer()
{
    m_stopping = true;
    shutdown(m_listener, SHUT_RDWR);
    m_acceptThread.join();
    dropSessions();
    for (std::thread &thread : m_threads)
        thread.join();
    for (int fd : m_sessions)
        close(fd);
    close(m_listener);
}

void TcpUnframer::acceptLoop()
{
    for (;;) {
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A connection can still be accepted just as the server stops. It is in no list yet, so it
        // has to be closed here.
        if (fd < 0 || m_stopping) {
            if (fd >= 0)
                close(fd);
            return;
        }
        int one = 1; // like the relay's own end: each frame leaves at once
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Descriptor and thread are added under one lock. Both stay listed after the session ends;
        // the destructor joins and closes them.
        std::lock_guard guard(m_lock);
        m_sessions.push_back(fd);
        m_threads.emplace_back(&TcpUnframer::serve, this, fd);
    }
}

// Shuts the connections down without closing them: each session's read returns, its bridge() ends,
// and the descriptor stays reserved until the destructor.
void TcpUnframer::dropSessions()
{
    std::lock_guard guard(m_lock);
    for (int fd : m_sessions)
        shutdown(fd, SHUT_RDWR);
}

// The bytes go out as they are, with no frame header. The list may hold sessions that have already
// ended, and MSG_NOSIGNAL keeps a write to one of those from raising SIGPIPE.
void TcpUnframer::raw(const Bytes &bytes)
{
    std::lock_guard guard(m_lock);
    for (int fd : m_sessions)
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

namespace {

// Writes whole buffers with one sendmsg() (continued after a partial write).
bool sendAll(int fd, iovec *pieces, std::size_t count)
{
    // Uses up the caller's array: after a partial write the entries themselves are advanced, so
    // the same iovecs cannot be sent a second time.
    while (count > 0) {
        msghdr message {};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        auto sent = static_cast<std::size_t>(n);
        // Skips the pieces that went out whole, then trims the one cut in the middle. With pieces
        // of 10 and 20 bytes and 15 sent, the first is dropped, 5 remain to account for, and the
        // second continues at its byte 5 with 15 to go. The >= also steps over empty pieces.
        while (count > 0 && sent >= pieces->iov_len) {
            sent -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<std::uint8_t *>(pieces->iov_base) + sent;
            pieces->iov_len -= sent;
        }
    }
    return true;
}

// The byte stream a session runs on: the accepted socket itself, or TLS over
// it. Reads come from one thread; writes from any, serialised by the caller.
class SessionStream
{
public:
    virtual ~SessionStream() = default;
    // What is there (waiting until something is), at most into.size(); 0 at
    // the end of the stream, negative on an error.
    virtual ssize_t read(std::span<std::uint8_t> into) = 0;
    // Writes every piece whole; false when the stream failed.
    virtual bool write(iovec *pieces, std::size_t count) = 0;
};

// Borrows the descriptor; the owner of the session closes it, after the session's thread has been
// joined.
class PlainStream : public SessionStream
{
public:
    explicit PlainStream(int fd)
        : m_fd(fd)
    {
    }
    ssize_t read(std::span<std::uint8_t> into) override
    {
        for (;;) {
            ssize_t n = recv(m_fd, into.data(), into.size(), 0);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }
    bool write(iovec *pieces, std::size_t count) override { return sendAll(m_fd, pieces, count); }

private:
    int m_fd;
};

// How datagrams travel on a session's stream, both ways.
class FrameCodec
{
public:
    enum class Result {
        Datagram, // `bytes` is the next datagram
        Reply, // `bytes` must be written back to the stream at once
        Close, // `bytes` must be written back, then the session ends
        NeedMore,
        Corrupt // the stream cannot be trusted any more
    };
    virtual ~FrameCodec() = default;
    // Free room to read into, and how much of it was read.
    virtual std::span<std::uint8_t> space() = 0;
    virtual void commit(std::size_t count) = 0;
    // The next item of what was read; views stay valid until the next space().
    virtual Result next(std::span<const std::uint8_t> &bytes) = 0;
    // Outgoing: the largest datagram taken, and the free bytes each needs
    // in front of it for frame().
    virtual std::size_t largestDatagram() const = 0;
    virtual std::size_t headroom() const = 0;
    // Frames the datagram in place (widening the view over its header);
    // false when it cannot be sent on this stream.
    virtual bool frame(std::span<std::uint8_t> &datagram) = 0;
};

// Maps the decoder of StreamFrame onto the codec interface. It never yields Reply or Close, so
// with this codec the reading side of bridge() writes nothing to the stream.
class StreamFrameCodec : public FrameCodec
{
public:
    std::span<std::uint8_t> space() override { return m_decoder->space(); }
    void commit(std::size_t count) override { m_decoder->commit(count); }
    Result next(std::span<const std::uint8_t> &bytes) override
    {
        switch (m_decoder->next(bytes)) {
        case StreamFrame::Decoder::Result::Datagram: return Result::Datagram;
        case StreamFrame::Decoder::Result::NeedMore: return Result::NeedMore;
        case StreamFrame::Decoder::Result::Corrupt: break;
        }
        return Result::Corrupt;
    }
    std::size_t largestDatagram() const override { return StreamFrame::kMaxDatagram; }
    std::size_t headroom() const override { return 0; }
    bool frame(std::span<std::uint8_t> &datagram) override { return StreamFrame::encode(datagram); }

private:
    std::unique_ptr<StreamFrame::Decoder> m_decoder = std::make_unique<StreamFrame::Decoder>();
};

// Holds the lock for the whole batch, so that a pong or close written by the reading thread cannot
// land in the middle of frames the answering thread is sending.
bool writeLocked(SessionStream &stream, std::mutex &writeLock, iovec *pieces, std::size_t count)
{
    std::lock_guard guard(writeLock);
    return stream.write(pieces, count);
}

// A session's data phase, until its stream ends, fails or turns corrupt:
// the stream's datagrams go to a UDP socket of the session's own towards
// `peer`, and the peer's answers come back framed. The two directions run on
// two threads (this one and one more), each batching its system calls: every
// whole frame of one stream read leaves with one sendmmsg(), every datagram
// waiting on the UDP socket is read with one recvmmsg() and goes with one
// write. What the codec already holds is handled before the first read.
void bridge(SessionStream &stream, int fd, FrameCodec &codec, std::mutex &writeLock, const tunnel::Address &peer)
{
    int udp = connectedUdp(peer);
    timeval tick {0, 50 * 1000}; // the answer side looks at `done` this often
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    std::atomic<bool> done {false};

    std::thread back([&] {
        constexpr std::size_t kMost = 32;
        const std::size_t headroom = codec.headroom();
        // For the WebSocket codec a slot is 10 + 65535 + 1 = 65546 bytes, so the 32 slots take
        // about 2 MB.
        const std::size_t slot = headroom + codec.largestDatagram() + 1; // one more: too long is seen as truncated
        Bytes area(kMost * slot);
        mmsghdr messages[kMost] {};
        iovec in[kMost];
        iovec out[kMost];
        while (!done) {
            for (std::size_t i = 0; i < kMost; ++i) {
                // Each datagram is received behind the headroom, so frame() can put its header
                // directly in front without copying the payload.
                in[i] = {area.data() + i * slot + headroom, slot - headroom};
                // recvmmsg() writes flags back into the headers, so each pass starts with fresh
                // ones.
                messages[i].msg_hdr = {};
                messages[i].msg_hdr.msg_iov = &in[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_WAITFORONE blocks for the first datagram only and then takes what is already
            // queued, so a lone answer is not held until 32 have arrived.
            int got = recvmmsg(udp, messages, kMost, MSG_WAITFORONE, nullptr);
            // Covers the 50 ms timeout as well as errors such as a refused port reported on the
            // connected socket. Either way the loop goes back to look at `done`, so a peer that is
            // not listening does not end the session.
            if (got <= 0)
                continue;
            std::size_t count = 0;
            for (int i = 0; i < got; ++i) {
                std::span<std::uint8_t> datagram(static_cast<std::uint8_t *>(in[i].iov_base), messages[i].msg_len);
                // A datagram that was cut or cannot be framed is dropped alone; the rest of the
                // batch closes up in `out` and still goes.
                if (messages[i].msg_hdr.msg_flags & MSG_TRUNC || !codec.frame(datagram))
                    continue;
                out[count++] = {datagram.data(), datagram.size()};
            }
            if (count > 0 && !writeLocked(stream, writeLock, out, count))
                shutdown(fd, SHUT_RDWR); // ends the reading side too
        }
    });

    std::vector<std::span<const std::uint8_t>> batch;
    for (bool ending = false; !ending;) {
        std::span<const std::uint8_t> bytes;
        FrameCodec::Result result;
        batch.clear();
        // Empties the codec before anything more is read. On Close or Corrupt the loop stops, but
        // the datagrams collected before that point are still sent below.
        while (!ending && (result = codec.next(bytes)) != FrameCodec::Result::NeedMore) {
            switch (result) {
            case FrameCodec::Result::Datagram: batch.push_back(bytes); break;
            case FrameCodec::Result::Reply:
            case FrameCodec::Result::Close: {
                // A reply is written before next() is called again, because the WebSocket codec
                // builds every reply in the same small buffer. The const_cast is needed only
                // because iovec has no const form; write() does not change the bytes.
                iovec piece {const_cast<std::uint8_t *>(bytes.data()), bytes.size()};
                if (!writeLocked(stream, writeLock, &piece, 1) || result == FrameCodec::Result::Close)
                    ending = true;
                break;
            }
            default: ending = true; break;
            }
        }
        // Must come before codec.space(): the batch holds views into the codec's buffer, which
        // space() may move.
        tunnel::sendDatagrams(udp, batch, nullptr, 0); // blocking: none is lost to a full buffer
        if (ending)
            break;
        auto space = codec.space();
        ssize_t n = stream.read(space);
        if (n <= 0)
            break;
        codec.commit(static_cast<std::size_t>(n));
    }
    // The flag comes first so that the thread can leave, at the latest after its receive timeout.
    // The UDP socket is closed only after the join, because the thread reads from it until then.
    done = true;
    back.join();
    close(udp);
}

} // namespace

void TcpUnframer::serve(int fd)
{
    PlainStream stream(fd);
    StreamFrameCodec codec;
    std::mutex writeLock;
    if (m_greeting) {
        // Framing works in place, so each session frames its own copy and m_greeting stays
        // unframed for the next one.
        Bytes greeting = *m_greeting;
        std::span<std::uint8_t> framed(greeting);
        if (codec.frame(framed)) {
            iovec piece {framed.data(), framed.size()};
            writeLocked(stream, writeLock, &piece, 1);
        }
    }
    // Counted after the greeting was written, so once waitAccepted() returns, the greetings of the
    // sessions it counted have been handed to their sockets.
    counted();
    bridge(stream, fd, codec, writeLock, m_peer);
    // Only shut down here: the number is still listed in m_sessions, and the destructor closes it.
    shutdown(fd, SHUT_RDWR);
}

// --- KCP ---------------------------------------------------------------------

struct KcpListener::Session
{
    tunnel::Address client;
    int udp = -1;
    std::unique_ptr<Kcp> kcp;
    tunnel::DatagramOutbox outbox; // towards the client, sent after each step
    ~Session() { close(udp); }
};

KcpListener::KcpListener(const tunnel::Address &peer, bool flushOnInput)
    : m_socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    , m_flushOnInput(flushOnInput)
{
    m_peer = peer;
    tunnel::widenDatagramBuffers(m_socket);
    tunnel::Address any = serverAddress();
    bind(m_socket, any.get(), any.length);
    m_port = boundPort(m_socket);
    m_thread = std::thread(&KcpListener::loop, this);
}

KcpListener::~KcpListener()
{
    // Nothing has to wake the thread: its poll() lasts at most 10 ms, after which it sees the
    // flag.
    m_stopping = true;
    m_thread.join();
    close(m_socket);
}

void KcpListener::dropSessions()
{
    std::lock_guard guard(m_lock);
    // Destroying a session closes its UDP socket, and the client is told nothing. Its next segment
    // matches no session and, with a non-zero conversation number, opens a new one that is counted
    // and greeted again.
    m_sessions.clear();
}


// Each pass feeds what clients sent into their KCP sessions, then for every session forwards
// finished messages, takes in the peer's answers, advances the KCP clock and sends the collected
// output. The lock is held throughout except while waiting, so dropSessions() can only come in
// between.
void KcpListener::loop()
{
    tunnel::DatagramSlots slots;
    auto nowMs = [] {
        // The cast keeps the low 32 bits, so this clock wraps about every 49.7 days.
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    std::vector<std::span<const std::uint8_t>> toPeer;
    while (!m_stopping) {
        std::vector<pollfd> fds {{m_socket, POLLIN, 0}};
        {
            std::lock_guard guard(m_lock);
            for (auto &session : m_sessions)
                fds.push_back({session->udp, POLLIN, 0});
        }
        // The results are not looked at: this is just a sleep that traffic cuts short, and every
        // socket is tried below. The 10 ms limit keeps update() running, and with it KCP's timers,
        // when nothing arrives.
        poll(fds.data(), fds.size(), 10);

        std::lock_guard guard(m_lock);
        for (int got; (got = slots.receive(m_socket)) > 0;) {
            for (int i = 0; i < got; ++i) {
                std::span<const std::uint8_t> bytes = slots.datagram(i);
                const tunnel::Address &from = slots.from[i];
                std::uint32_t conv = Kcp::peekConv(bytes);
                Session *session = nullptr;
                // A session is identified by sender address and conversation number together, so a
                // client that starts a new conversation from the same port gets a new session.
                for (auto &candidate : m_sessions)
                    if (candidate->client == from && candidate->kcp->conv() == conv)
                        session = candidate.get();
                if (!session && conv != 0) {
                    auto fresh = std::make_unique<Session>();
                    fresh->client = from;
                    fresh->udp = connectedUdp(m_peer);
                    // Moving the unique_ptr into the list below does not move the Session, so this
                    // pointer stays valid for the callback.
                    Session *raw = fresh.get();
                    fresh->kcp = std::make_unique<Kcp>(
                        conv, [raw](std::span<const std::uint8_t> out) { raw->outbox.add(out); });
                    // Gives the new session its time before the greeting is queued and flushed.
                    fresh->kcp->update(nowMs());
                    if (m_greeting) {
                        fresh->kcp->send(*m_greeting);
                        fresh->kcp->flush();
                    }
                    session = fresh.get();
                    m_sessions.push_back(std::move(fresh));
                    // Counted by hand because the loop already holds m_lock, which counted() would
                    // try to take again.
                    ++m_accepted;
                    m_changed.notify_all();
                }
                // This runs for a session just created too, so the segment that opened it is not
                // lost. With m_flushOnInput, output follows each accepted segment at once;
                // otherwise it waits for the end of the pass.
                if (session && session->kcp->input(bytes) && m_flushOnInput)
                    session->kcp->flush();
            }
            // A batch that did not fill the slots means the socket had no more, which saves one
            // further call.
            if (static_cast<std::size_t>(got) < tunnel::DatagramSlots::kSlots)
                break;
        }
        for (auto &session : m_sessions) {
            // Every whole message goes on to the peer, all with one sendmmsg().
            std::vector<Bytes> messages;
            for (Bytes message; session->kcp->receive(message) == Kcp::Error::None;)
                messages.push_back(std::move(message));
            // These are views into `messages`, which therefore has to outlive the send.
            toPeer.assign(messages.begin(), messages.end());
            tunnel::sendDatagrams(session->udp, toPeer, nullptr, 0);
            bool sent = false;
            for (int got; (got = slots.receive(session->udp)) > 0;) {
                // send() stands on the left of || on purpose: with the operands swapped, the first
                // success would short-circuit the rest and the remaining datagrams would never be
                // queued.
                for (int i = 0; i < got; ++i)
                    sent = session->kcp->send(slots.datagram(i)) == Kcp::Error::None || sent;
                if (static_cast<std::size_t>(got) < tunnel::DatagramSlots::kSlots)
                    break;
            }
            // Like the client: what was written leaves at once, and what the
            // window held back leaves once an acknowledgement makes room.
            session->kcp->update(nowMs());
            if (sent || session->kcp->windowHasRoomForQueued())
                session->kcp->flush();
            // Everything the callback collected during the pass leaves here together,
            // acknowledgements and retransmissions included.
            session->outbox.send(m_socket, &session->client);
        }
    }
}

// --- WebSocket ---------------------------------------------------------------

namespace {

// TLS on the accepted socket. Both directions of a session use the one SSL
// object, so every call on it is made under one lock; the socket is
// non-blocking and each side waits for it outside the lock.
class TlsStream : public SessionStream
{
public:
    TlsStream(SSL_CTX *context, int fd)
        : m_fd(fd)
        , m_ssl(SSL_new(context))
    {
        SSL_set_fd(m_ssl, fd);
        // Partial writes let SSL_write_ex() return after a single record, so the lock is free
        // between records and the reader gets its turn. The moving-buffer mode allows a retry to
        // pass the same bytes from another address.
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    // The descriptor was attached with SSL_set_fd(), which does not hand over ownership, so it
    // stays open until the session closes it.
    ~TlsStream() override { SSL_free(m_ssl); }

    // The server side of the TLS handshake.
    bool accept()
    {
        // On a blocking socket a waiting SSL_read_ex() would keep the lock, and no answer could be
        // written until the client sent something. No lock is needed during the handshake, since
        // no other thread uses the object yet.
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        for (;;) {
            int outcome = SSL_accept(m_ssl);
            if (outcome == 1)
                return true;
            if (!wait(SSL_get_error(m_ssl, outcome)))
                return false;
        }
    }

    ssize_t read(std::span<std::uint8_t> into) override
    {
        for (;;) {
            std::size_t got = 0;
            int error;
            {
                std::lock_guard guard(m_lock);
                if (SSL_read_ex(m_ssl, into.data(), into.size(), &got) == 1)
                    return static_cast<ssize_t>(got);
                // Fetched under the same lock: SSL_get_error() reports on the object's last
                // operation, which a write from the other thread would replace.
                error = SSL_get_error(m_ssl, 0);
            }
            // The client closed TLS properly, which is an end of stream; other failures return -1
            // through wait().
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (!wait(error))
                return -1;
        }
    }

    // Needs at least one piece, since the first is read without a check. A single piece is sent
    // from where it lies; several are copied together first.
    bool write(iovec *pieces, std::size_t count) override
    {
        // One write for the whole batch: the records leave full.
        std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t *>(pieces[0].iov_base),
                                            count == 1 ? pieces[0].iov_len : 0);
        if (count > 1) {
            m_gathered.clear();
            for (std::size_t i = 0; i < count; ++i) {
                auto *start = static_cast<const std::uint8_t *>(pieces[i].iov_base);
                m_gathered.insert(m_gathered.end(), start, start + pieces[i].iov_len);
            }
            bytes = m_gathered;
        }
        while (!bytes.empty()) {
            std::size_t sent = 0;
            int error;
            {
                std::lock_guard guard(m_lock);
                if (SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &sent) == 1) {
                    // A TLS record carries at most 16384 bytes, so a batch of 40000 can take three
                    // turns: 16384, 16384 and 7232.
                    bytes = bytes.subspan(sent);
                    continue;
                }
                error = SSL_get_error(m_ssl, 0);
            }
            if (!wait(error))
                return false;
        }
        return true;
    }

private:
    // Waits until the socket can do what TLS asked for; false for any other
    // outcome. Bounded, so that a side that waits for bytes the other side's
    // call took in looks again.
    bool wait(int error)
    {
        short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0)
            return false;
        pollfd p {m_fd, events, 0};
        poll(&p, 1, 100);
        return true;
    }

    int m_fd;
    SSL *m_ssl;
    std::mutex m_lock;
    Bytes m_gathered; // used by the writer only (writes are serialised)
};

// OpenSSL writes to the socket with write(), which raises SIGPIPE once the
// other side is gone: while one of these lives the calling thread holds the
// signal back, and one raised meanwhile is taken out again.
class PipeSignalHeld
{
public:
    PipeSignalHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        // Threads inherit the signal mask of the thread that starts them, so one started while
        // this object lives has SIGPIPE blocked from the beginning.
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
    }
    ~PipeSignalHeld()
    {
        timespec now {0, 0};
        // A zero timeout only collects what is already pending. This must come before the mask is
        // restored, or a pending SIGPIPE would be delivered at that moment and by default end the
        // process.
        while (sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }

private:
    sigset_t m_pipe;
    sigset_t m_before;
};

// WebSocket frames: in, masked client frames (binary or text, fragmented or
// not, with pings answered by pongs and a close answered by a close); out,
// each datagram as one unmasked binary message. The opening handshake's
// request is read into the same buffer, so that bytes behind it stay there.
class WebSocketCodec : public FrameCodec
{
public:
    static constexpr std::size_t kLargestMessage = 65536;
    // 2 basic bytes, 8 of extended length and 4 of mask.
    static constexpr std::size_t kLargestHeader = 14;

    std::span<std::uint8_t> space() override
    {
        // The buffer holds 262144 bytes, so this is true once m_end passes 196594. After next()
        // has returned NeedMore, fewer than 65550 bytes are unread; with an assembled message of
        // at most 65536 in front, moving things down leaves over 131000 bytes free.
        if (m_buffer.size() - m_end < kLargestMessage + kLargestHeader) {
            // Moves the message being put together to the front and what
            // is unread right behind it.
            std::size_t front = 0;
            if (m_assembling) {
                // The message goes first. It lies before the unread bytes, so moving it cannot
                // damage them, whereas moving the unread bytes first could overwrite the message.
                std::memmove(m_buffer.data(), m_buffer.data() + m_messageStart, m_messageLength);
                m_messageStart = 0;
                front = m_messageLength;
            }
            std::memmove(m_buffer.data() + front, m_buffer.data() + m_start, m_end - m_start);
            // Has to be computed while m_start still holds its old value.
            m_end = front + m_end - m_start;
            m_start = front;
        }
        return std::span<std::uint8_t>(m_buffer).subspan(m_end);
    }

    void commit(std::size_t count) override { m_end += std::min(count, m_buffer.size() - m_end); }

    std::span<const std::uint8_t> unread() const
    {
        return std::span<const std::uint8_t>(m_buffer).subspan(m_start, m_end - m_start);
    }
    // Lets the opening handshake drop its request while frames that arrived right behind it stay
    // for next().
    void consume(std::size_t count) { m_start += std::min(count, m_end - m_start); }

    // m_start advances only over a whole frame. NeedMore therefore leaves a partial frame
    // untouched, and its header is parsed again after the next read.
    Result next(std::span<const std::uint8_t> &bytes) override
    {
        for (;;) {
            const std::size_t available = m_end - m_start;
            if (available < 2)
                return Result::NeedMore;
            const std::uint8_t *head = m_buffer.data() + m_start;
            const bool final = head[0] & 0x80;
            const int opcode = head[0] & 0x0f;
            if ((head[0] & 0x70) != 0 || (head[1] & 0x80) == 0) // extension bits, or a client frame unmasked
                return Result::Corrupt;
            std::uint64_t length = head[1] & 0x7f;
            std::size_t headerSize = 2;
            if (length == 126) {
                headerSize = 4;
                if (available < headerSize)
                    return Result::NeedMore;
                // Two length bytes, high one first: 0x01 0x2C gives 300.
                length = (std::uint64_t(head[2]) << 8) | head[3];
            } else if (length == 127) {
                headerSize = 10;
                if (available < headerSize)
                    return Result::NeedMore;
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | head[i];
            }
            // Checked before the length is added to the header size below, so a huge 64-bit length
            // cannot overflow that sum.
            if (length > kLargestMessage)
                return Result::Corrupt;
            const std::uint8_t *mask = head + headerSize;
            headerSize += 4;
            if (available < headerSize + length)
                return Result::NeedMore;
            std::uint8_t *payload = m_buffer.data() + m_start + headerSize;
            const auto size = static_cast<std::size_t>(length);
            // Unmasks in place. This may happen only once per frame, which moving m_start past it
            // right away ensures.
            unmask(payload, size, mask);
            m_start += headerSize + size;

            // Control frames may arrive between the fragments of a message, so this branch leaves
            // the assembly state alone.
            if (opcode & 0x8) { // control frames: whole, short
                if (!final || size > 125)
                    return Result::Corrupt;
                switch (opcode) {
                case 0x8: // close: answered with its status, then the session ends
                    bytes = control(0x8, std::span<const std::uint8_t>(payload, std::min<std::size_t>(size, 2)));
                    return Result::Close;
                case 0x9: bytes = control(0xA, std::span<const std::uint8_t>(payload, size)); return Result::Reply;
                case 0xA: continue;
                default: return Result::Corrupt;
                }
            }
            if (opcode == 0x1 || opcode == 0x2) {
                if (m_assembling)
                    return Result::Corrupt;
                if (final) {
                    // An unfragmented message is handed out where it lies in the buffer, without a
                    // copy.
                    bytes = std::span<const std::uint8_t>(payload, size);
                    return Result::Datagram;
                }
                m_assembling = true;
                // Kept as an offset rather than a pointer, because space() may move the message
                // before its next fragment arrives.
                m_messageStart = static_cast<std::size_t>(payload - m_buffer.data());
                m_messageLength = size;
                continue;
            }
            // The size limit applies to the assembled message as a whole, so many small fragments
            // cannot outgrow it either.
            if (opcode != 0x0 || !m_assembling || m_messageLength + size > kLargestMessage)
                return Result::Corrupt;
            // A continuation: its payload joins the message where it stands,
            // over the headers already read.
            std::memmove(m_buffer.data() + m_messageStart + m_messageLength, payload, size);
            // Example: a first frame at offset 0 with 100 payload bytes has them at 6 to 105. A
            // short second frame has its header at 106 to 111, so its payload moves from 112 down
            // to 106.
            m_messageLength += size;
            if (final) {
                m_assembling = false;
                bytes = std::span<const std::uint8_t>(m_buffer.data() + m_messageStart, m_messageLength);
                return Result::Datagram;
            }
        }
    }

    std::size_t largestDatagram() const override { return kLargestMessage - 1; }
    // The largest header a server frame can have: 2 bytes and 8 of length, with no mask.
    std::size_t headroom() const override { return 10; }

    bool frame(std::span<std::uint8_t> &datagram) override
    {
        std::uint8_t head[10];
        const std::size_t size = header(0x2, datagram.size(), head);
        // The header is placed right against the payload, whatever its size. For 200 bytes it is
        // 82 7E 00 C8, starting 4 bytes before the payload, and the first 6 bytes of headroom stay
        // unused.
        std::memcpy(datagram.data() - size, head, size);
        datagram = std::span<std::uint8_t>(datagram.data() - size, datagram.size() + size);
        return true;
    }

    // The header of an unmasked, final server frame; returns its size.
    static std::size_t header(int opcode, std::size_t length, std::uint8_t *out)
    {
        // The shortest length form is chosen: 125 gives a 2-byte header, 126 a 4-byte one, and
        // 65536 the full 10 bytes. `out` must have room for 10.
        out[0] = static_cast<std::uint8_t>(0x80 | opcode);
        if (length < 126) {
            out[1] = static_cast<std::uint8_t>(length);
            return 2;
        }
        if (length <= 0xffff) {
            out[1] = 126;
            out[2] = static_cast<std::uint8_t>(length >> 8);
            out[3] = static_cast<std::uint8_t>(length);
            return 4;
        }
        out[1] = 127;
        for (int i = 0; i < 8; ++i)
            out[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (56 - 8 * i));
        return 10;
    }

private:
    static void unmask(std::uint8_t *bytes, std::size_t size, const std::uint8_t *mask)
    {
        std::uint32_t key32;
        std::memcpy(&key32, mask, 4);
        // The 4-byte mask repeated twice, so eight bytes are handled at a time. Key and data are
        // both loaded with memcpy(), so the result does not depend on byte order or alignment.
        const std::uint64_t key64 = (std::uint64_t(key32) << 32) | key32;
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            word ^= key64;
            std::memcpy(bytes + i, &word, 8);
        }
        // The index here is a multiple of 8, so the mask continues in step. With 13 bytes, one
        // word covers 0 to 7 and bytes 8 to 12 use mask bytes 0, 1, 2, 3, 0.
        for (; i < size; ++i)
            bytes[i] ^= mask[i & 3];
    }

    std::span<const std::uint8_t> control(int opcode, std::span<const std::uint8_t> payload)
    {
        // The payload must not exceed 125 bytes, which next() checks before calling. The returned
        // view is overwritten by the next control frame.
        const std::size_t size = header(opcode, payload.size(), m_control.data());
        std::memcpy(m_control.data() + size, payload.data(), payload.size());
        return std::span<const std::uint8_t>(m_control.data(), size + payload.size());
    }

    // Room for a whole largest message assembled at the front, a whole frame
    // behind it and a read.
    Bytes m_buffer = Bytes(4 * kLargestMessage);
    // Holds at all times: m_start <= m_end <= the buffer's size. While a message is being
    // assembled, it ends at or before m_start.
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    bool m_assembling = false;
    std::size_t m_messageStart = 0;
    std::size_t m_messageLength = 0;
    std::array<std::uint8_t, 2 + 125> m_control {};
};

// Reads the opening handshake's request into the codec and answers it. The
// target on success, nothing when the request is incomplete or no WebSocket
// request (answered with 400).
std::optional<std::string> openingHandshake(SessionStream &stream, WebSocketCodec &codec)
{
    constexpr std::string_view kEnd = "\r\n\r\n";
    constexpr std::size_t kLargestRequest = 16384;
    std::size_t requestSize = 0;
    for (;;) {
        auto unread = codec.unread();
        std::string_view text(reinterpret_cast<const char *>(unread.data()), unread.size());
        // Searched from the beginning after each read, because the blank line may be split between
        // two reads.
        std::size_t end = text.find(kEnd);
        if (end != std::string_view::npos) {
            requestSize = end + kEnd.size();
            break;
        }
        if (unread.size() > kLargestRequest)
            return std::nullopt;
        ssize_t n = stream.read(codec.space());
        if (n <= 0)
            return std::nullopt;
        codec.commit(static_cast<std::size_t>(n));
    }
    auto unread = codec.unread();
    // The copy includes the closing blank line, so every search for a line end below succeeds and
    // the loop stops at the empty line.
    std::string request(reinterpret_cast<const char *>(unread.data()), requestSize);
    codec.consume(requestSize);

    auto lower = [](std::string text) {
        for (char &c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return std::string(text);
    };
    std::string target;
    std::string key;
    bool upgrade = false;
    std::size_t lineStart = 0;
    for (bool first = true;; first = false) {
        std::size_t lineEnd = request.find("\r\n", lineStart);
        std::string_view line(request.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (line.empty())
            break;
        if (first) {
            std::size_t space = line.find(' ');
            std::size_t second = line.find(' ', space + 1);
            // Leaving the loop here keeps `target` empty, which leads to the 400 answer.
            if (space == std::string_view::npos || second == std::string_view::npos || line.substr(0, space) != "GET")
                break;
            target = std::string(line.substr(space + 1, second - space - 1));
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // Header names are compared without regard to case, but the key keeps its own, because the
        // proof is computed over its exact text.
        std::string name = lower(std::string(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "sec-websocket-key")
            key = value;
        else if (name == "upgrade" && lower(value) == "websocket")
            upgrade = true;
    }

    std::string answer;
    if (target.empty() || key.empty() || !upgrade) {
        answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
        // The proof WebSocket prescribes: the client's key and this fixed text, hashed with SHA-1
        // and encoded in Base64. The 20-byte digest becomes 28 characters.
        const std::string proof = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestSize = 0;
        EVP_Digest(proof.data(), proof.size(), digest, &digestSize, EVP_sha1(), nullptr);
        // Base64 turns every 3 bytes, rounded up, into 4 characters, and EVP_EncodeBlock() adds a
        // terminating zero: 4 * 22 + 1 = 89 for the largest digest of 64 bytes.
        unsigned char accept[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
        EVP_EncodeBlock(accept, digest, static_cast<int>(digestSize));
        answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: "
            + std::string(reinterpret_cast<const char *>(accept)) + "\r\n\r\n";
    }
    iovec piece {answer.data(), answer.size()};
    // The 400 answer is written too, and only then does the missing 101 turn it into a failure.
    if (!stream.write(&piece, 1) || answer.find(" 101 ") == std::string::npos)
        return std::nullopt;
    return target;
}

} // namespace

struct WebSocketServer::Impl
{
    struct Session
    {
        int fd = -1;
        std::unique_ptr<SessionStream> stream;
        std::mutex writeLock;
        bool open = false; // after the opening handshake and the greeting (under the owner's lock)
        std::atomic<bool> finished {false};
        std::thread thread;
        // Joins before releasing anything, as the thread uses both stream and descriptor. It must
        // not run under the owner's lock, which serve() may be waiting for, nor on the session's
        // own thread.
        ~Session()
        {
            if (thread.joinable())
                thread.join();
            stream.reset();
            close(fd);
        }
    };

    WebSocketServer *owner = nullptr;
    int listener = -1;
    SSL_CTX *tls = nullptr;
    std::thread acceptThread;
    std::vector<std::unique_ptr<Session>> sessions; // under the owner's lock
    std::string lastTarget;

    void acceptLoop();
    void serve(Session &session);
};

void WebSocketServer::Impl::acceptLoop()
{
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 || owner->m_stopping) {
            if (fd >= 0)
                close(fd);
            return;
        }
        int one = 1; // like the relay's own end: each message leaves at once
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<std::unique_ptr<Session>> ended;
        {
            std::lock_guard guard(owner->m_lock);
            // Ended sessions are collected whenever a new connection arrives; until then, or until
            // the server is destroyed, they keep their descriptor.
            for (auto it = sessions.begin(); it != sessions.end();) {
                if ((*it)->finished) {
                    ended.push_back(std::move(*it));
                    it = sessions.erase(it);
                } else {
                    ++it;
                }
            }
            auto session = std::make_unique<Session>();
            session->fd = fd;
            // The thread gets a reference to the Session itself, which stays where it is when the
            // unique_ptr moves into the list.
            session->thread = std::thread(&Impl::serve, this, std::ref(*session));
            sessions.push_back(std::move(session));
        }
        ended.clear(); // their threads are done: joined at once, outside the lock
    }
}

void WebSocketServer::Impl::serve(Session &session)
{
    // Runs on every way out of serve(), a failed handshake included. Being declared first it is
    // destroyed last, so `finished` is set after the other locals are gone and whoever joins the
    // thread then waits only briefly.
    struct Finish
    {
        Session &session;
        ~Finish()
        {
            shutdown(session.fd, SHUT_RDWR);
            session.finished = true;
        }
    } finish {session};
    PipeSignalHeld pipeSignal; // for this thread and the one bridge() starts

    std::unique_ptr<SessionStream> stream;
    if (tls) {
        auto secure = std::make_unique<TlsStream>(tls, session.fd);
        if (!secure->accept())
            return;
        stream = std::move(secure);
    } else {
        stream = std::make_unique<PlainStream>(session.fd);
    }
    auto codec = std::make_unique<WebSocketCodec>();
    std::optional<std::string> target = openingHandshake(*stream, *codec);
    if (!target)
        return;
    {
        std::lock_guard guard(owner->m_lock);
        // Handed over under the owner's lock because sendLarge() reads it from another thread. It
        // is not replaced until the session is destroyed, so bridge() can use it without that
        // lock.
        session.stream = std::move(stream);
        lastTarget = *target;
        if (owner->m_greeting) {
            // Starts with empty headroom and appends the greeting behind it, so frame() has room
            // for its header.
            Bytes greeting(codec->headroom());
            greeting.insert(greeting.end(), owner->m_greeting->begin(), owner->m_greeting->end());
            std::span<std::uint8_t> framed = std::span<std::uint8_t>(greeting).subspan(codec->headroom());
            codec->frame(framed);
            iovec piece {framed.data(), framed.size()};
            // Written while the owner's lock is held and before `open` is set, so no message from
            // sendLarge() can get ahead of the greeting.
            writeLocked(*session.stream, session.writeLock, &piece, 1);
        }
        session.open = true;
    }
    // Comes after the lock is released, since counted() takes it. A session that waitAccepted()
    // has seen is therefore already open to sendLarge().
    owner->counted();
    bridge(*session.stream, session.fd, *codec, session.writeLock, owner->m_peer);
}

WebSocketServer::WebSocketServer(const tunnel::Address &peer, std::optional<Tls> tls)
    : m_impl(std::make_unique<Impl>())
{
    m_peer = peer;
    m_impl->owner = this;
    if (tls) {
        m_impl->tls = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_impl->tls, tls->certificateFile.c_str());
        SSL_CTX_use_PrivateKey_file(m_impl->tls, tls->keyFile.c_str(), SSL_FILETYPE_PEM);
    }
    m_impl->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_impl->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    tunnel::Address any = serverAddress();
    bind(m_impl->listener, any.get(), any.length);
    listen(m_impl->listener, 16);
    m_port = boundPort(m_impl->listener);
    // Started last, because the thread reads `owner`, `listener` and `tls`.
    m_impl->acceptThread = std::thread(&Impl::acceptLoop, m_impl.get());
}

WebSocketServer::~WebSocketServer()
{
    m_stopping = true;
    shutdown(m_impl->listener, SHUT_RDWR);
    m_impl->acceptThread.join();
    // The sessions are moved out under the lock but destroyed outside it: destroying one joins its
    // thread, and that thread may itself need the lock to finish.
    std::vector<std::unique_ptr<Impl::Session>> sessions;
    {
        std::lock_guard guard(m_lock);
        for (auto &session : m_impl->sessions)
            shutdown(session->fd, SHUT_RDWR);
        sessions.swap(m_impl->sessions);
    }
    sessions.clear(); // joins their threads
    close(m_impl->listener);
    // Still null for a server without TLS, which SSL_CTX_free() accepts. Comes after the sessions,
    // so that none is still using it.
    SSL_CTX_free(m_impl->tls);
}

// The sessions stay listed. Each ends by itself once its read returns, and is removed at the next
// accepted connection or by the destructor.
void WebSocketServer::dropSessions()
{
    std::lock_guard guard(m_lock);
    for (auto &session : m_impl->sessions)
        shutdown(session->fd, SHUT_RDWR);
}

void WebSocketServer::sendLarge(std::size_t size)
{
    std::uint8_t header[10];
    // The header is built directly rather than through frame(), so the message may be larger than
    // the codec's own limit; 70000 bytes, for example, take the 10-byte form.
    const std::size_t headerSize = WebSocketCodec::header(0x2, size, header);
    Bytes message(size, 0x5a);
    // TLS writes happen on the calling thread here, so this thread needs the protection as well.
    PipeSignalHeld pipeSignal;
    std::lock_guard guard(m_lock);
    for (auto &session : m_impl->sessions) {
        // Before `open` is set the stream may still be null.
        if (!session->open || session->finished)
            continue;
        // Filled anew for each session, because sendAll() changes the entries while it writes.
        iovec pieces[2] = {{header, headerSize}, {message.data(), message.size()}};
        writeLocked(*session->stream, session->writeLock, pieces, 2);
    }
}

std::string WebSocketServer::lastTarget() const
{
    std::lock_guard guard(m_lock);
    return m_impl->lastTarget;
}

// --- certificates -----------------------------------------------------------

TestCertificates::TestCertificates(const std::string &host)
{
    // A writable array, because mkdtemp() replaces the X characters in place.
    char pattern[] = "/tmp/velto-relay-certs-XXXXXX";
    m_dir = mkdtemp(pattern);
    std::string san = (host.find_first_not_of("0123456789.") == std::string::npos ? "IP:" : "DNS:") + host;
    // Makes two self-signed authorities but signs the server certificate with `ca` alone, so it
    // does not verify against `other-ca`. Because of `set -e` the first failing command ends the
    // script, and its exit status stands for all of them.
    std::string script = "set -e\ncd '" + m_dir + "'\nexec >/dev/null 2>&1\n"
        "for ca in ca other-ca; do openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem"
        " -days 2 -subj /CN=Velto-Test-$ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign; done\n"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=" + host + "\n"
        "printf 'subjectAltName=" + san + "\\nextendedKeyUsage=serverAuth\\n' > ext.cnf\n"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile ext.cnf\n";
    std::FILE *file = std::fopen((m_dir + "/make.sh").c_str(), "w");
    if (!file)
        return;
    std::fputs(script.c_str(), file);
    // Closing flushes the script to disk, which has to happen before bash reads it.
    std::fclose(file);
    m_ok = std::system(("bash " + m_dir + "/make.sh").c_str()) == 0;
}

TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    // The overload with an error code reports failure instead of throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(m_dir, ignored);
}
