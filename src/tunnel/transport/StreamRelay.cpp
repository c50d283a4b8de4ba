#include "StreamRelay.h"
#include "common/Recover.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tunnel {

namespace {

constexpr std::size_t kPoolSize = 20;
constexpr int kMaxPendingRedials = 8;
constexpr std::size_t kDatagramLimit = 1700;

} // namespace



std::unique_ptr<StreamRelay> StreamRelay::start(RelaySettings settings, Dialer dial, RelayHooks hooks,
                                                std::string &error)
{
    std::unique_ptr<StreamRelay> relay(new StreamRelay(std::move(settings), std::move(dial), std::move(hooks)));
    if (!relay->openLocal(error))
        return nullptr;

    DialResult first = relay->m_dial();
    if (!first.connection) {
        error = first.error;
        return nullptr; // the destructor closes the local socket
    }
    relay->installConnection(std::move(first));
    relay->info(relay->m_settings.kind + " start client listen...");

    StreamRelay *self = relay.get();
    relay->m_redialThread = std::thread([self] { recovering("waitChangeNetwork", [self] { self->redialLoop(); }); });
    if (relay->m_settings.deviceType == 3)
        relay->m_writerThread = std::thread([self] { recovering("QueueWrite", [self] { self->queueWriter(); }); });
    relay->m_localThread = std::thread([self] { recovering("udp listen", [self] { self->localReader(); }); });
    if (relay->m_settings.startPause.count() > 0)
        std::this_thread::sleep_for(relay->m_settings.startPause);
    return relay;
}

StreamRelay::StreamRelay(RelaySettings settings, Dialer dial, RelayHooks hooks)
    : m_settings(std::move(settings))
    , m_dial(std::move(dial))
    , m_hooks(std::move(hooks))
{
    m_buffers.resize(kPoolSize);
    for (Buffer &buffer : m_buffers) {
        buffer.bytes.resize(kDatagramLimit);
        m_free.push_back(&buffer);
    }
}

StreamRelay::~StreamRelay()
{
    close();
}

bool StreamRelay::openLocal(std::string &error)
{
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        error = "eventfd: " + tunnel::errnoText(errno);
        return false;
    }
    if (m_settings.localSocket >= 0) {
        m_local = m_settings.localSocket;
        m_pair = true;
        return true;
    }
    auto where = tunnel::splitHostPort(m_settings.listenAddress, true);
    Address address;
    if (!where || !tunnel::resolve(*where, SOCK_DGRAM, std::chrono::seconds(1), address, error)) {
        if (error.empty())
            error = "invalid listen address " + m_settings.listenAddress;
        return false;
    }
    m_local = socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_local < 0) {
        error = "socket: " + tunnel::errnoText(errno);
        return false;
    }
    if (bind(m_local, address.get(), address.length) != 0) {
        error = "listen udp " + m_settings.listenAddress + ": bind: " + tunnel::errnoText(errno);
        return false;
    }
    tunnel::widenDatagramBuffers(m_local);
    return true;
}

void StreamRelay::setEngineAddress(const Address &address)
{
    std::lock_guard guard(m_engineLock);
    m_engine = address;
}

Address StreamRelay::localAddress() const
{
    Address address;
    address.length = sizeof address.storage;
    getsockname(m_local, reinterpret_cast<sockaddr *>(&address.storage), &address.length);
    return address;
}

bool StreamRelay::connected() const
{
    return current() != nullptr;
}

std::shared_ptr<RelayConnection> StreamRelay::current() const
{
    std::lock_guard guard(m_connectionLock);
    return m_connection;
}

void StreamRelay::installConnection(DialResult &&dial)
{
    info("创建" + m_settings.connectionName + "连接:" + dial.connection->localAddress() + "->"
         + dial.connection->remoteAddress());
    {
        std::lock_guard guard(m_connectionLock);
        m_connection = dial.connection;
    }
    m_readerThread = std::thread([this, connection = dial.connection] {
        recovering("Read", [&] { outerReader(connection); });
    });
    if (m_hooks.reportDescriptor)
        m_hooks.reportDescriptor(dial.descriptor);
    else
        ::close(dial.descriptor);
}

void StreamRelay::close()
{
    if (m_stopping.exchange(true))
        return;
    if (m_wake >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }
    {
        std::lock_guard guard(m_poolLock); // a waiter between its check and its sleep still wakes
    }
    m_freeReady.notify_all();
    m_queueReady.notify_all();
    m_redialWanted.notify_all();

    auto closeCurrent = [this] {
        std::shared_ptr<RelayConnection> connection;
        {
            std::lock_guard guard(m_connectionLock);
            connection.swap(m_connection);
        }
        if (connection)
            connection->close();
    };
    closeCurrent();
    for (std::thread *thread : {&m_localThread, &m_writerThread, &m_redialThread})
        if (thread->joinable())
            thread->join();
    closeCurrent(); // a re-dial may have installed one meanwhile
    if (m_readerThread.joinable())
        m_readerThread.join();

    if (m_local >= 0)
        ::close(m_local);
    if (m_wake >= 0)
        ::close(m_wake);
    m_local = m_wake = -1;
}

bool StreamRelay::receiveLocal(Buffer &buffer)
{
    Buffer *one[] = {&buffer};
    return receiveLocalBatch(one) == 1;
}

std::size_t StreamRelay::receiveLocalBatch(std::span<Buffer *> buffers)
{
    // Under load datagrams are usually waiting already: read first, and wait
    // in poll() only when the socket is empty. One recvmmsg() takes as many
    // waiting datagrams as there are buffers.
    constexpr std::size_t kMost = kPoolSize;
    const std::size_t room = std::min(buffers.size(), kMost);
    mmsghdr messages[kMost];
    iovec pieces[kMost];
    Address senders[kMost];
    bool mayBeReady = true;
    for (;;) {
        if (m_stopping)
            return 0;
        if (!mayBeReady) {
            pollfd fds[2] = {{m_local, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                error("udp监听:" + tunnel::errnoText(errno));
                return 0;
            }
            if (m_stopping || fds[1].revents)
                return 0;
        }
        mayBeReady = true;

        for (std::size_t i = 0; i < room; ++i) {
            pieces[i] = {buffers[i]->bytes.data(), buffers[i]->bytes.size()};
            senders[i].length = sizeof senders[i].storage;
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i].storage;
            messages[i].msg_hdr.msg_namelen = senders[i].length;
        }
        int got = recvmmsg(m_local, messages, static_cast<unsigned>(room), MSG_DONTWAIT, nullptr);
        int failure = errno;
        bool empty = got < 0 && (failure == EAGAIN || failure == EWOULDBLOCK);
        if (got < 0) {
            if (m_settings.traceLocalReads && !empty) // an empty socket was no read of a datagram
                std::printf("udp读 %d %s %s\n", got, tunnel::errnoText(failure).c_str(), m_pair ? "pair" : "<nil>");
            if (empty)
                mayBeReady = false;
            if (empty || failure == EINTR || failure == ECONNREFUSED)
                continue;
            error("udp监听:" + tunnel::errnoText(failure));
            return 0;
        }

        // Keep the accepted datagrams, in order, in the first buffers; the
        // buffers of dropped ones move behind them and are read into again.
        std::size_t accepted = 0;
        std::optional<Address> engine;
        if (!m_pair) {
            std::lock_guard guard(m_engineLock);
            engine = m_engine;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            Buffer *buffer = buffers[i];
            senders[i].length = messages[i].msg_hdr.msg_namelen;
            const std::size_t n = messages[i].msg_len;
            if (m_settings.traceLocalReads)
                std::printf("udp读 %zu <nil> %s\n", n, m_pair ? "pair" : tunnel::toText(senders[i]).c_str());
            if (messages[i].msg_hdr.msg_flags & MSG_TRUNC)
                continue; // longer than any datagram of the engine: not one of its
            if (!m_pair && (!engine || !(*engine == senders[i]))) {
                ++m_droppedForeign;
                continue;
            }
            buffer->size = n;
            std::span<std::uint8_t> datagram(buffer->bytes.data(), buffer->size);
            if (m_settings.prepareOutgoing && !m_settings.prepareOutgoing(datagram))
                continue;
            std::swap(buffers[accepted], buffers[i]);
            ++accepted;
        }
        if (accepted > 0)
            return accepted;
    }
}

void StreamRelay::localReader()
{
    if (m_settings.deviceType != 3) {
        Buffer buffer;
        buffer.bytes.resize(kDatagramLimit);
        while (receiveLocal(buffer))
            writeOuter(std::span<const std::uint8_t>(buffer.bytes.data(), buffer.size));
        return;
    }

    // The reader holds at least one buffer, and takes every free one it can
    // without waiting, so that one read and one hand-over serve a burst.
    std::vector<Buffer *> held;
    held.reserve(kPoolSize);
    auto take = [this, &held]() -> bool {
        std::unique_lock guard(m_poolLock);
        if (held.empty())
            m_freeReady.wait(guard, [this] { return m_stopping || !m_free.empty(); });
        if (m_stopping)
            return false;
        held.insert(held.end(), m_free.begin(), m_free.end());
        m_free.clear();
        return true;
    };

    while (take()) {
        std::size_t filled = receiveLocalBatch(held);
        if (filled == 0)
            break;
        {
            std::lock_guard guard(m_poolLock);
            m_queue.insert(m_queue.end(), held.begin(), held.begin() + static_cast<std::ptrdiff_t>(filled));
        }
        m_queueReady.notify_one();
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(filled));
    }
    std::lock_guard guard(m_poolLock);
    m_free.insert(m_free.end(), held.begin(), held.end());
}

void StreamRelay::queueWriter()
{
    std::vector<Buffer *> batch;
    std::vector<std::span<const std::uint8_t>> datagrams;
    batch.reserve(kPoolSize);
    datagrams.reserve(kPoolSize);
    for (;;) {
        {
            std::unique_lock guard(m_poolLock);
            m_queueReady.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            batch.assign(m_queue.begin(), m_queue.end());
            m_queue.clear();
        }
        datagrams.clear();
        for (Buffer *buffer : batch)
            datagrams.emplace_back(buffer->bytes.data(), buffer->size);
        writeOuterBatch(datagrams);
        {
            std::lock_guard guard(m_poolLock);
            m_free.insert(m_free.end(), batch.begin(), batch.end());
        }
        m_freeReady.notify_one();
    }
}

bool StreamRelay::writeOuter(std::span<const std::uint8_t> datagram)
{
    std::shared_ptr<RelayConnection> connection = current();
    if (!connection)
        return false; // "conn is nil": the datagram is lost
    std::string ignored;
    return connection->write(datagram, ignored);
}

bool StreamRelay::writeOuterBatch(std::span<const std::span<const std::uint8_t>> datagrams)
{
    std::shared_ptr<RelayConnection> connection = current();
    if (!connection)
        return false; // "conn is nil": the datagrams are lost
    std::string ignored;
    return connection->writeBatch(datagrams, ignored);
}

void StreamRelay::deliverToEngine(std::span<const std::span<const std::uint8_t>> datagrams)
{
    std::optional<Address> engine;
    if (!m_pair) {
        std::lock_guard guard(m_engineLock);
        engine = m_engine;
        if (!engine)
            return; // a server that speaks before the engine did is heard, its datagram lost
    }
    sendDatagrams(m_local, datagrams, engine ? &*engine : nullptr);
}

void StreamRelay::outerReader(std::shared_ptr<RelayConnection> connection)
{
    std::vector<std::span<const std::uint8_t>> datagrams;
    datagrams.reserve(64);
    std::string failure;
    RelayConnection::ReadStatus status;
    while ((status = connection->readBatch(datagrams, failure)) == RelayConnection::ReadStatus::Datagram)
        deliverToEngine(datagrams);

    if (m_stopping)
        return;
    bool stillCurrent = current() == connection;
    if (status == RelayConnection::ReadStatus::Corrupt) {
        error(m_settings.kind + " stream corrupt:" + failure);
        connection->close();
    } else if (m_settings.logReadError) {
        info(m_settings.kind + " read error:" + failure);
    }
    if (stillCurrent && (status == RelayConnection::ReadStatus::Corrupt || m_settings.redialWhenReadEnds))
        requestRedial();
}

void StreamRelay::requestRedial()
{
    {
        std::lock_guard guard(m_redialLock);
        if (m_pendingRedials < kMaxPendingRedials)
            ++m_pendingRedials;
    }
    m_redialWanted.notify_one();
}

void StreamRelay::redialLoop()
{
    for (;;) {
        {
            std::unique_lock guard(m_redialLock);
            m_redialWanted.wait(guard, [this] { return m_stopping || m_pendingRedials > 0; });
            if (m_stopping)
                return;
            --m_pendingRedials;
        }
        changeNetwork();
        ++m_served;
    }
}

void StreamRelay::changeNetwork()
{
    std::int64_t started = now();
    if (m_settings.redialSpacingSeconds > 0 && m_lastRedial && started - *m_lastRedial < m_settings.redialSpacingSeconds)
        return;

    std::shared_ptr<RelayConnection> old;
    {
        std::lock_guard guard(m_connectionLock);
        old.swap(m_connection);
    }
    info(std::string("网络变化:旧-") + (old ? old->localAddress() : std::string("null")));
    if (old)
        old->close();
    if (m_readerThread.joinable())
        m_readerThread.join();

    ++m_redials;
    DialResult dial = m_dial(); // outside every lock, within the dial's own time limit
    if (!dial.connection) {
        error("切换网络出错:" + dial.error);
    } else if (m_stopping) {
        dial.connection->close();
        ::close(dial.descriptor);
    } else {
        info("网络变化:新-" + dial.connection->localAddress());
        installConnection(std::move(dial));
    }
    m_lastRedial = now();
}

std::int64_t StreamRelay::now() const
{
    if (m_hooks.nowSeconds)
        return m_hooks.nowSeconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void StreamRelay::info(const std::string &text) const
{
    if (m_hooks.logInfo)
        m_hooks.logInfo(text);
}

void StreamRelay::error(const std::string &text) const
{
    if (m_hooks.logError)
        m_hooks.logError(text);
}

} // namespace tunnel
