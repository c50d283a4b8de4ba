#include "RelayTestServers.h"

#include <utility> // before Asio: its awaitable header needs std::exchange

#include "transport/StreamFrame.h"
#include "transport/kcp/Kcp.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <deque>
#include <filesystem>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace tunnel;

namespace {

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

std::string serverHost = "127.0.0.1";
unsigned short serverPort = 0;

tunnel::Address serverAddress()
{
    tunnel::Address address = loopback(serverPort);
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
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tunnel::widenDatagramBuffers(fd);
    connect(fd, peer.get(), peer.length);
    return fd;
}

bool readable(int fd, int ms)
{
    pollfd p {fd, POLLIN, 0};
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

std::optional<Bytes> UdpEnd::receive(std::chrono::milliseconds limit, tunnel::Address *from) const
{
    if (!readable(m_fd, static_cast<int>(limit.count())))
        return std::nullopt;
    Bytes datagram(65536);
    tunnel::Address sender;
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
    return m_changed.wait_for(guard, limit, [&] { return m_accepted >= count; });
}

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
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    tunnel::Address any = serverAddress();
    bind(m_listener, any.get(), any.length);
    listen(m_listener, 16);
    m_port = boundPort(m_listener);
    m_acceptThread = std::thread(&TcpUnframer::acceptLoop, this);
}

TcpUnframer::~TcpUnframer()
{
    m_stopping = true;
    shutdown(m_listener, SHUT_RDWR);
    m_acceptThread.join();
    dropSessions();
    for (std::thread &thread : m_threads)
        thread.join();
    close(m_listener);
}

void TcpUnframer::acceptLoop()
{
    for (;;) {
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 || m_stopping) {
            if (fd >= 0)
                close(fd);
            return;
        }
        int one = 1; // like the relay's own end: each frame leaves at once
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard guard(m_lock);
        m_sessions.push_back(fd);
        m_threads.emplace_back(&TcpUnframer::serve, this, fd);
    }
}

void TcpUnframer::dropSessions()
{
    std::lock_guard guard(m_lock);
    for (int fd : m_sessions)
        shutdown(fd, SHUT_RDWR);
}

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

} // namespace

void TcpUnframer::serve(int fd)
{
    int udp = connectedUdp(m_peer);
    timeval tick {0, 50 * 1000}; // the answer side looks at `done` this often
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    std::atomic<bool> done {false};
    std::mutex writeLock;
    auto writeFrame = [&](Bytes datagram) {
        StreamFrame::encode(datagram);
        std::lock_guard guard(writeLock);
        send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    };
    if (m_greeting)
        writeFrame(*m_greeting);
    counted();

    // The peer's answers: every datagram waiting is read with one recvmmsg()
    // and framed onto the stream with one sendmsg().
    std::thread back([&] {
        constexpr std::size_t kMost = 32;
        std::vector<Bytes> datagrams(kMost, Bytes(StreamFrame::kMaxDatagram + 1));
        mmsghdr messages[kMost] {};
        iovec in[kMost];
        iovec out[kMost];
        while (!done) {
            for (std::size_t i = 0; i < kMost; ++i) {
                in[i] = {datagrams[i].data(), datagrams[i].size()};
                messages[i].msg_hdr = {};
                messages[i].msg_hdr.msg_iov = &in[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int got = recvmmsg(udp, messages, kMost, MSG_WAITFORONE, nullptr);
            if (got <= 0)
                continue;
            std::size_t count = 0;
            for (int i = 0; i < got; ++i) {
                std::span<std::uint8_t> datagram(datagrams[i].data(), messages[i].msg_len);
                if (messages[i].msg_hdr.msg_flags & MSG_TRUNC || !StreamFrame::encode(datagram))
                    continue;
                out[count++] = {datagram.data(), datagram.size()};
            }
            std::lock_guard guard(writeLock);
            sendAll(fd, out, count);
        }
    });
    auto decoder = std::make_unique<StreamFrame::Decoder>();
    std::vector<std::span<const std::uint8_t>> batch;
    for (;;) {
        auto space = decoder->space();
        ssize_t n = recv(fd, space.data(), space.size(), 0);
        if (n <= 0)
            break;
        decoder->commit(static_cast<std::size_t>(n));
        std::span<const std::uint8_t> datagram;
        StreamFrame::Decoder::Result result;
        batch.clear();
        while ((result = decoder->next(datagram)) == StreamFrame::Decoder::Result::Datagram)
            batch.push_back(datagram);
        tunnel::sendDatagrams(udp, batch, nullptr, 0);
        if (result == StreamFrame::Decoder::Result::Corrupt)
            break;
    }
    done = true;
    back.join();
    shutdown(fd, SHUT_RDWR);
    close(udp);
}

// --- KCP ---------------------------------------------------------------------

struct KcpListener::Session
{
    tunnel::Address client;
    int udp = -1;
    std::unique_ptr<Kcp> kcp;
    // What the protocol emitted towards the client, sent with one sendmmsg()
    // after each step; the buffers are reused.
    std::vector<Bytes> outbox;
    std::size_t outboxCount = 0;
    ~Session() { close(udp); }

    void sendOutbox(int socket)
    {
        std::vector<std::span<const std::uint8_t>> views(outbox.begin(), outbox.begin() + outboxCount);
        tunnel::sendDatagrams(socket, views, &client);
        outboxCount = 0;
    }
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
    m_stopping = true;
    m_thread.join();
    close(m_socket);
}

void KcpListener::dropSessions()
{
    std::lock_guard guard(m_lock);
    m_sessions.clear();
}

namespace {

// Slots for one recvmmsg(): each as large as a datagram can be, untouched
// (so taking no memory) until the kernel writes into it.
struct ReceiveSlots
{
    static constexpr std::size_t kSlots = 32;
    static constexpr std::size_t kSlotSize = 65536;
    std::unique_ptr<std::uint8_t[]> area {new std::uint8_t[kSlots * kSlotSize]};
    mmsghdr messages[kSlots];
    iovec pieces[kSlots];
    tunnel::Address from[kSlots];

    // Fills what is waiting without blocking; the count (0: nothing).
    int receive(int fd)
    {
        for (std::size_t i = 0; i < kSlots; ++i) {
            pieces[i] = {area.get() + i * kSlotSize, kSlotSize};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &from[i].storage;
            messages[i].msg_hdr.msg_namelen = sizeof from[i].storage;
        }
        int got = recvmmsg(fd, messages, kSlots, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < got; ++i)
            from[i].length = messages[i].msg_hdr.msg_namelen;
        return got < 0 ? 0 : got;
    }
    std::span<const std::uint8_t> datagram(int i) const
    {
        return {area.get() + static_cast<std::size_t>(i) * kSlotSize, messages[i].msg_len};
    }
};

} // namespace

void KcpListener::loop()
{
    ReceiveSlots slots;
    auto nowMs = [] {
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
        poll(fds.data(), fds.size(), 10);

        std::lock_guard guard(m_lock);
        for (int got; (got = slots.receive(m_socket)) > 0;) {
            for (int i = 0; i < got; ++i) {
                std::span<const std::uint8_t> bytes = slots.datagram(i);
                const tunnel::Address &from = slots.from[i];
                std::uint32_t conv = Kcp::peekConv(bytes);
                Session *session = nullptr;
                for (auto &candidate : m_sessions)
                    if (candidate->client == from && candidate->kcp->conv() == conv)
                        session = candidate.get();
                if (!session && conv != 0) {
                    auto fresh = std::make_unique<Session>();
                    fresh->client = from;
                    fresh->udp = connectedUdp(m_peer);
                    Session *raw = fresh.get();
                    fresh->kcp = std::make_unique<Kcp>(conv, [raw](std::span<const std::uint8_t> out) {
                        if (raw->outboxCount == raw->outbox.size())
                            raw->outbox.emplace_back();
                        raw->outbox[raw->outboxCount++].assign(out.begin(), out.end());
                    });
                    fresh->kcp->update(nowMs());
                    if (m_greeting) {
                        fresh->kcp->send(*m_greeting);
                        fresh->kcp->flush();
                    }
                    session = fresh.get();
                    m_sessions.push_back(std::move(fresh));
                    ++m_accepted;
                    m_changed.notify_all();
                }
                if (session && session->kcp->input(bytes) && m_flushOnInput)
                    session->kcp->flush();
            }
            if (static_cast<std::size_t>(got) < ReceiveSlots::kSlots)
                break;
        }
        for (auto &session : m_sessions) {
            // Every whole message goes on to the peer, all with one sendmmsg().
            std::vector<Bytes> messages;
            for (Bytes message; session->kcp->receive(message) == Kcp::Error::None;)
                messages.push_back(std::move(message));
            toPeer.assign(messages.begin(), messages.end());
            tunnel::sendDatagrams(session->udp, toPeer, nullptr, 0);
            bool sent = false;
            for (int got; (got = slots.receive(session->udp)) > 0;) {
                for (int i = 0; i < got; ++i)
                    sent = session->kcp->send(slots.datagram(i)) == Kcp::Error::None || sent;
                if (static_cast<std::size_t>(got) < ReceiveSlots::kSlots)
                    break;
            }
            session->kcp->update(nowMs());
            if (sent)
                session->kcp->flush();
            session->sendOutbox(m_socket);
        }
    }
}

// --- WebSocket ---------------------------------------------------------------

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct WebSocketServer::Impl
{
    asio::io_context io;
    tcp::acceptor acceptor {io};
    std::optional<ssl::context> tls;
    std::thread thread;
    WebSocketServer *owner = nullptr;
    std::vector<std::function<void()>> droppers;
    std::vector<std::function<void(Bytes)>> senders;
    std::string lastTarget;

    void acceptNext();
};

namespace {

template<typename Stream> class WsSession : public std::enable_shared_from_this<WsSession<Stream>>
{
public:
    template<typename... Args>
    WsSession(asio::io_context &io, const tunnel::Address &peer, std::optional<Bytes> greeting,
              std::function<void(std::string)> accepted, Args &&...args)
        : m_ws(std::forward<Args>(args)...)
        , m_udp(io)
        , m_greeting(std::move(greeting))
        , m_accepted(std::move(accepted))
    {
        auto *v4 = reinterpret_cast<const sockaddr_in *>(&peer.storage);
        m_udp.connect(asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)), ntohs(v4->sin_port)));
    }

    void start()
    {
        auto self = this->shared_from_this();
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            readRequest();
        } else {
            m_ws.next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code code) {
                if (!code)
                    self->readRequest();
            });
        }
    }

    void drop()
    {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(m_ws).close(ignored);
        m_udp.close(ignored);
    }

    void queue(Bytes message)
    {
        m_out.push_back(std::move(message));
        if (m_out.size() == 1)
            writeNext();
    }

private:
    void readRequest()
    {
        auto self = this->shared_from_this();
        http::async_read(m_ws.next_layer(), m_buffer, m_request, [self](beast::error_code code, std::size_t) {
            if (code)
                return;
            self->m_ws.binary(true);
            self->m_ws.async_accept(self->m_request, [self](beast::error_code code) {
                if (code)
                    return;
                self->m_accepted(std::string(self->m_request.target()));
                if (self->m_greeting)
                    self->queue(*self->m_greeting);
                self->readLoop();
                self->udpLoop();
            });
        });
    }

    void readLoop()
    {
        auto self = this->shared_from_this();
        m_buffer.clear();
        m_ws.async_read(m_buffer, [self](beast::error_code code, std::size_t) {
            if (code) {
                self->drop();
                return;
            }
            beast::error_code ignored;
            self->m_udp.send(self->m_buffer.cdata(), 0, ignored);
            self->readLoop();
        });
    }

    void udpLoop()
    {
        auto self = this->shared_from_this();
        m_udp.async_receive(asio::buffer(m_datagram), [self](beast::error_code code, std::size_t n) {
            if (code)
                return;
            self->queue(Bytes(self->m_datagram.begin(), self->m_datagram.begin() + n));
            self->udpLoop();
        });
    }

    // While more than one message waits the socket is corked, so that they
    // leave in full segments instead of one segment each; the cork comes off
    // (sending the rest at once) when the queue is empty.
    void writeNext()
    {
        auto self = this->shared_from_this();
        if (!m_corked && m_out.size() > 1)
            setCork(true);
        m_ws.async_write(asio::buffer(m_out.front()), [self](beast::error_code code, std::size_t) {
            self->m_out.pop_front();
            if (!code && !self->m_out.empty())
                self->writeNext();
            else if (self->m_corked)
                self->setCork(false);
        });
    }

    void setCork(bool on)
    {
        int value = on ? 1 : 0;
        ::setsockopt(beast::get_lowest_layer(m_ws).native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
        m_corked = on;
    }

    websocket::stream<Stream> m_ws;
    asio::ip::udp::socket m_udp;
    std::optional<Bytes> m_greeting;
    std::function<void(std::string)> m_accepted;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    std::array<std::uint8_t, 65536> m_datagram {};
    std::deque<Bytes> m_out;
    bool m_corked = false;
};

} // namespace

void WebSocketServer::Impl::acceptNext()
{
    acceptor.async_accept([this](beast::error_code code, tcp::socket socket) {
        if (code)
            return;
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored); // like the relay's own end: each message leaves at once
        auto accepted = [this](std::string target) {
            {
                std::lock_guard guard(owner->m_lock);
                lastTarget = std::move(target);
            }
            owner->counted();
        };
        if (tls) {
            auto session = std::make_shared<WsSession<beast::ssl_stream<tcp::socket>>>(
                io, owner->m_peer, owner->m_greeting, accepted, std::move(socket), *tls);
            droppers.push_back([session] { session->drop(); });
            senders.push_back([session](Bytes b) { session->queue(std::move(b)); });
            session->start();
        } else {
            auto session = std::make_shared<WsSession<tcp::socket>>(io, owner->m_peer, owner->m_greeting, accepted,
                                                                     std::move(socket));
            droppers.push_back([session] { session->drop(); });
            senders.push_back([session](Bytes b) { session->queue(std::move(b)); });
            session->start();
        }
        acceptNext();
    });
}

WebSocketServer::WebSocketServer(const tunnel::Address &peer, std::optional<Tls> tls)
    : m_impl(std::make_unique<Impl>())
{
    m_peer = peer;
    m_impl->owner = this;
    if (tls) {
        m_impl->tls.emplace(ssl::context::tls_server);
        m_impl->tls->use_certificate_chain_file(tls->certificateFile);
        m_impl->tls->use_private_key_file(tls->keyFile, ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address(serverHost), serverPort);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(asio::socket_base::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_port = m_impl->acceptor.local_endpoint().port();
    m_impl->acceptNext();
    m_impl->thread = std::thread([this] { m_impl->io.run(); });
}

WebSocketServer::~WebSocketServer()
{
    asio::post(m_impl->io, [this] {
        m_impl->acceptor.close();
        for (auto &drop : m_impl->droppers)
            drop();
        m_impl->droppers.clear();
        m_impl->senders.clear();
    });
    m_impl->io.stop();
    m_impl->thread.join();
}

void WebSocketServer::dropSessions()
{
    std::promise<void> done;
    asio::post(m_impl->io, [&] {
        for (auto &drop : m_impl->droppers)
            drop();
        m_impl->droppers.clear();
        m_impl->senders.clear();
        done.set_value();
    });
    done.get_future().wait();
}

void WebSocketServer::sendLarge(std::size_t size)
{
    std::promise<void> done;
    asio::post(m_impl->io, [&] {
        for (auto &send : m_impl->senders)
            send(Bytes(size, 0x5a));
        done.set_value();
    });
    done.get_future().wait();
}

std::string WebSocketServer::lastTarget() const
{
    std::lock_guard guard(m_lock);
    return m_impl->lastTarget;
}

// --- certificates -----------------------------------------------------------

TestCertificates::TestCertificates(const std::string &host)
{
    char pattern[] = "/tmp/velto-relay-certs-XXXXXX";
    m_dir = mkdtemp(pattern);
    std::string san = (host.find_first_not_of("0123456789.") == std::string::npos ? "IP:" : "DNS:") + host;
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
    std::fclose(file);
    m_ok = std::system(("bash " + m_dir + "/make.sh").c_str()) == 0;
}

TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}
