#include "WebSocketRelay.h"
#include "WriteGather.h"
#include "common/Recover.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <condition_variable>
#include <deque>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace WebSocketRelay {

std::optional<Url> parseUrl(const std::string &text)
{
    Url url;
    std::string rest;
    if (text.rfind("ws://", 0) == 0) {
        rest = text.substr(5);
    } else if (text.rfind("wss://", 0) == 0) {
        url.secure = true;
        rest = text.substr(6);
    } else {
        return std::nullopt;
    }
    auto slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    url.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (url.target.front() == '?')
        url.target = "/" + url.target;
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;

    auto hostPort = tunnel::splitHostPort(authority);
    if (hostPort) {
        url.host = hostPort->host;
        url.port = hostPort->port;
        url.hostHeader = authority;
    } else {
        if (authority.find(':') != std::string::npos && authority.front() != '[')
            return std::nullopt; // a port that is no port
        if (authority.front() == '[') {
            // A bracketed IPv6 host needs its closing bracket and something inside.
            if (authority.size() < 3 || authority.back() != ']')
                return std::nullopt;
            url.host = authority.substr(1, authority.size() - 2);
        } else {
            url.host = authority;
        }
        url.port = url.secure ? 443 : 80;
        url.hostHeader = authority;
    }
    for (char c : url.host + url.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return std::nullopt;
    return url;
}

namespace {

bool isIpLiteral(const std::string &host)
{
    unsigned char scratch[16];
    return inet_pton(AF_INET, host.c_str(), scratch) == 1 || inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

// One connection. All socket work happens on the connection's own I/O
// thread; write() and read() hand their operation over and wait for it, so
// one read and one write may be outstanding at once, as the stream allows.
template<typename NextLayer> class Connection : public RelayConnection
{
public:
    template<typename... Args>
    Connection(int fd, Args &&...args)
        : m_ws(m_io, std::forward<Args>(args)...)
        , m_fd(fcntl(fd, F_DUPFD_CLOEXEC, 0))
        , m_local(tunnel::localText(fd))
        , m_remote(tunnel::peerText(fd))
    {
        tunnel::Address peer;
        peer.length = sizeof peer.storage;
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer.storage), &peer.length);
        beast::get_lowest_layer(m_ws).assign(peer.family() == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
        m_ws.binary(true);
        m_ws.auto_fragment(false);
        m_ws.write_buffer_bytes(2000);
        m_ws.read_message_max(kMessageLimit);
    }

    ~Connection() override
    {
        close();
        if (m_thread.joinable()) {
            m_work.reset();
            m_io.stop();
            m_thread.join();
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }

    websocket::stream<NextLayer> &stream() { return m_ws; }
    asio::io_context &io() { return m_io; }

    // Runs the I/O until `done` or the limit passed; false on the limit.
    bool runFor(std::chrono::milliseconds limit, const std::atomic<bool> &done)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            m_io.run_one_until(deadline);
            if (m_io.stopped())
                m_io.restart();
        }
        return done;
    }

    void go()
    {
        m_io.restart();
        m_work.emplace(asio::make_work_guard(m_io));
        asio::post(m_io, [this] { readNext(); });
        m_thread = std::thread([this] { recovering("websocket io", [this] { m_io.run(); }); });
    }

    bool write(std::span<const std::uint8_t> datagram, std::string &error) override
    {
        const std::span<const std::uint8_t> one[] = {datagram};
        return writeBatch(one, error);
    }

    // The messages are written one after the other on the I/O thread, and the
    // caller waits once for the whole batch. The messages of a batch of
    // several are gathered in memory, each framed and masked as always, and
    // leave with one write (for TLS one encryption call, in full records):
    // one pass through the network stack for many messages instead of one
    // each.
    bool writeBatch(std::span<const std::span<const std::uint8_t>> datagrams, std::string &error) override
    {
        std::lock_guard guard(m_writeLock);
        if (m_closed) {
            error = "websocket: close sent";
            return false;
        }
        if (datagrams.empty())
            return true;
        const bool gather = datagrams.size() > 1;
        std::mutex doneLock;
        std::condition_variable doneChanged;
        bool done = false;
        error_code outcome;
        std::size_t next = 0;
        struct Step
        {
            Connection *self;
            std::span<const std::span<const std::uint8_t>> datagrams;
            std::size_t *next;
            bool gather;
            std::mutex *doneLock;
            std::condition_variable *doneChanged;
            bool *done;
            error_code *outcome;
            void finish(error_code code) const
            {
                {
                    std::lock_guard guard(*doneLock);
                    *outcome = code;
                    *done = true;
                }
                doneChanged->notify_one();
            }
            void operator()(error_code code, std::size_t) const
            {
                if (code || *next == datagrams.size()) {
                    if (!gather) {
                        finish(code);
                    } else {
                        Step step = *this;
                        self->gatherer().flush([step, code](error_code flushed) { step.finish(code ? code : flushed); });
                    }
                    return;
                }
                std::span<const std::uint8_t> datagram = datagrams[(*next)++];
                self->m_ws.async_write(asio::buffer(datagram.data(), datagram.size()), *this);
            }
        };
        Step step {this, datagrams, &next, gather, &doneLock, &doneChanged, &done, &outcome};
        asio::post(m_io, [this, step] {
            if (step.gather)
                gatherer().gather();
            step({}, 0);
        });
        std::unique_lock wait(doneLock);
        doneChanged.wait(wait, [&] { return done; });
        if (outcome) {
            error = outcome.message();
            return false;
        }
        return true;
    }

    // Waits (holding `lock` on m_inboxLock) until a message is in the inbox;
    // false with the reason once the connection was closed or its reading
    // ended with the inbox empty.
    bool waitForInbox(std::unique_lock<std::mutex> &lock, std::string &error)
    {
        m_inboxChanged.wait(lock, [&] { return m_closed || !m_inbox.empty() || m_readEnded; });
        if (m_closed) {
            error = "websocket: close sent";
            return false;
        }
        if (m_inbox.empty()) {
            error = m_readError.message();
            return false;
        }
        return true;
    }

    // Messages are read ahead on the I/O thread into a small inbox, so a
    // datagram costs the reader no round trip to that thread; when the inbox
    // is full the I/O thread stops reading until the reader has taken half.
    ReadStatus read(std::vector<std::uint8_t> &datagram, std::string &error) override
    {
        std::unique_lock lock(m_inboxLock);
        if (!waitForInbox(lock, error))
            return ReadStatus::Failed;
        datagram.swap(m_inbox.front());
        m_spare.push_back(std::move(m_inbox.front()));
        m_inbox.pop_front();
        resumeReading();
        return ReadStatus::Datagram;
    }

    // Everything in the inbox at once; the buffers of the previous batch go
    // back to the I/O thread for reuse.
    ReadStatus readBatch(std::vector<std::span<const std::uint8_t>> &datagrams, std::string &error) override
    {
        datagrams.clear();
        std::unique_lock lock(m_inboxLock);
        for (std::vector<std::uint8_t> &buffer : m_taken)
            m_spare.push_back(std::move(buffer));
        m_taken.clear();
        if (!waitForInbox(lock, error))
            return ReadStatus::Failed;
        m_taken.swap(m_inbox);
        resumeReading();
        lock.unlock();
        for (const std::vector<std::uint8_t> &datagram : m_taken)
            datagrams.emplace_back(datagram);
        return ReadStatus::Datagram;
    }

    void close() override
    {
        {
            std::lock_guard guard(m_inboxLock);
            m_closed = true;
        }
        m_inboxChanged.notify_all();
        // A descriptor of our own for the same socket: the stream closes its
        // descriptor when it fails, and that number may already belong to
        // another connection.
        ::shutdown(m_fd, SHUT_RDWR); // wakes both outstanding operations with an error
    }

    std::string localAddress() const override { return m_local; }
    std::string remoteAddress() const override { return m_remote; }

private:
    static constexpr std::size_t kInboxLimit = 64;

    // Under m_inboxLock: the inbox has room again, so the paused reading goes on.
    void resumeReading()
    {
        if (m_readPaused && m_inbox.size() <= kInboxLimit / 2) {
            m_readPaused = false;
            asio::post(m_io, [this] { readNext(); });
        }
    }

    // The layer that gathers a batch's messages into one write.
    auto &gatherer() { return m_ws.next_layer(); }

    // On the I/O thread: one read outstanding at a time.
    void readNext()
    {
        m_buffer.clear();
        m_ws.async_read(m_buffer, [this](error_code code, std::size_t) {
            std::unique_lock lock(m_inboxLock);
            if (code) {
                m_readEnded = true;
                m_readError = code;
            } else {
                auto data = m_buffer.cdata();
                auto bytes = static_cast<const std::uint8_t *>(data.data());
                std::vector<std::uint8_t> datagram;
                if (!m_spare.empty()) {
                    datagram = std::move(m_spare.back());
                    m_spare.pop_back();
                }
                datagram.assign(bytes, bytes + data.size());
                m_inbox.push_back(std::move(datagram));
                m_readPaused = m_inbox.size() >= kInboxLimit;
            }
            const bool more = !code && !m_readPaused && !m_closed;
            lock.unlock();
            m_inboxChanged.notify_one();
            if (more)
                readNext();
        });
    }

    asio::io_context m_io;
    websocket::stream<NextLayer> m_ws;
    int m_fd; // our duplicate, kept open for close() until the end
    std::string m_local;
    std::string m_remote;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::thread m_thread;
    std::mutex m_writeLock;
    beast::flat_buffer m_buffer; // the I/O thread's
    std::mutex m_inboxLock;
    std::condition_variable m_inboxChanged;
    std::deque<std::vector<std::uint8_t>> m_inbox;
    std::deque<std::vector<std::uint8_t>> m_taken;  // the reader's last batch
    std::vector<std::vector<std::uint8_t>> m_spare; // buffers for the I/O thread to fill again
    bool m_readPaused = false; // the inbox was full: no read outstanding
    bool m_readEnded = false;
    error_code m_readError;
    std::atomic<bool> m_closed {false}; // set under m_inboxLock, for the reader's wait
};

// The gathering layer sits above TLS, so that a batch is encrypted at once.
using PlainConnection = Connection<WriteGather<tcp::socket>>;
using TlsConnection = Connection<WriteGather<ssl::stream<tcp::socket>>>;

bool configureTls(ssl::context &context, SSL *session, const Url &url, std::string &error)
{
    error_code code;
    context.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    context.set_default_verify_paths(code);
    if (const char *caFile = std::getenv(kCaFileVariable); caFile && *caFile) {
        context.load_verify_file(caFile, code);
        if (code) {
            error = std::string("tls: cannot load ") + kCaFileVariable + ": " + code.message();
            return false;
        }
    }
    X509_VERIFY_PARAM *param = SSL_get0_param(session);
    if (isIpLiteral(url.host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) != 1) {
            error = "tls: bad address " + url.host;
            return false;
        }
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(session, url.host.c_str()) != 1 || SSL_set_tlsext_host_name(session, url.host.c_str()) != 1) {
            error = "tls: bad host name " + url.host;
            return false;
        }
    }
    SSL_set_verify(session, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return true;
}

} // namespace

DialResult dial(const std::string &text, std::chrono::milliseconds limit)
{
    DialResult result;
    auto url = parseUrl(text);
    if (!url) {
        result.error = "malformed ws or wss URL";
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    int fd = tunnel::connectTcp({url->host, url->port}, limit, result.error);
    if (fd < 0)
        return result;
    result.descriptor = tunnel::duplicateForHost(fd, result.error);
    if (result.descriptor < 0) {
        ::close(fd);
        return result;
    }
    auto left = [&] {
        return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    auto fail = [&](std::string error) {
        ::close(result.descriptor);
        result.descriptor = -1;
        result.error = std::move(error);
        return result;
    };

    std::atomic<bool> done {false};
    error_code outcome;
    if (!url->secure) {
        auto connection = std::make_shared<PlainConnection>(fd);
        connection->stream().async_handshake(url->hostHeader, url->target, [&](error_code code) {
            outcome = code;
            done = true;
        });
        if (!connection->runFor(left(), done))
            return fail("websocket: handshake timed out");
        if (outcome)
            return fail("websocket: bad handshake: " + outcome.message());
        connection->go();
        result.connection = connection;
        return result;
    }

    ssl::context context(ssl::context::tls_client);
    context.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1
                        | ssl::context::no_tlsv1_1);
    auto connection = std::make_shared<TlsConnection>(fd, context);
    std::string error;
    if (!configureTls(context, connection->stream().next_layer().next_layer().native_handle(), *url, error))
        return fail(error);
    connection->stream().next_layer().next_layer().async_handshake(ssl::stream_base::client, [&](error_code code) {
        if (code) {
            outcome = code;
            done = true;
            return;
        }
        connection->stream().async_handshake(url->hostHeader, url->target, [&](error_code code) {
            outcome = code;
            done = true;
        });
    });
    if (!connection->runFor(left(), done))
        return fail("websocket: tls or opening handshake timed out");
    if (outcome)
        return fail("websocket: " + outcome.message());
    connection->go();
    result.connection = connection;
    return result;
}

std::unique_ptr<StreamRelay> start(const std::string &url, RelaySettings settings, RelayHooks hooks,
                                   std::string &error)
{
    settings.kind = "websocket";
    settings.connectionName = "ws";
    settings.redialSpacingSeconds = 3;
    settings.redialWhenReadEnds = true;
    settings.logReadError = true;
    settings.startPause = std::min(settings.startPause, std::chrono::milliseconds(500));
    return StreamRelay::start(std::move(settings), [url] { return dial(url); }, std::move(hooks), error);
}

} // namespace WebSocketRelay

} // namespace tunnel
