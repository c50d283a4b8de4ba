#include "device/Device.h"
#include "common/Recover.h"

#include <unistd.h>

#include "device/SetOperation.h"
#include "logger/Wlogger.h"

namespace tunnel {

SharedState &SharedState::process()
{
    static SharedState state;
    return state;
}

DeviceOptions optionsWith(std::shared_ptr<Clock> clock, SharedState *shared)
{
    DeviceOptions options;
    options.clock = std::move(clock);
    if (shared)
        options.shared = shared;
    return options;
}

std::unique_ptr<Device> Device::NewDevice(std::unique_ptr<NativeTun> tun, DeviceOptions options)
{
    crypto::init();
    return std::unique_ptr<Device>(new Device(std::move(tun), std::move(options)));
}

Device::Device(std::unique_ptr<NativeTun> tun, DeviceOptions options)
    : m_options(std::move(options)),
      m_tun(std::move(tun)),
      m_cookieChecker(m_options.clock),
      m_ratelimiter(m_options.clock),
      m_buffers(m_options.poolSize),
      m_sendBuffers(m_options.poolSize),
      m_inboundElements(m_options.poolSize),
      m_outboundElements(m_options.poolSize),
      m_handshake(m_options.queueSize)
{
    if (!m_options.shared)
        m_options.shared = &SharedState::process();
    if (m_options.batchSize == 0)
        m_options.batchSize = 1;
    m_ratelimiter.Init();
    m_indexTable.Init();
    m_allowedips.Reset();
}

Device::~Device()
{
    Close();
}

void Device::StartConnection()
{
    if (m_stopping || m_started.exchange(true))
        return;
    m_options.shared->lastReceiveTime = clock().unixSeconds();
    if (const auto p = peer())
        p->Start();
    std::lock_guard lock(m_threadsLock);
    m_threads.emplace_back([this] { recovering("RoutineHandshake", [this] { RoutineHandshake(); }); });
    m_threads.emplace_back([this] { recovering("RoutineReadFromTUN", [this] { RoutineReadFromTUN(); }); });
    m_threads.emplace_back([this] { recovering("RoutineReceiveIncoming", [this] { RoutineReceiveIncoming(); }); });
}

void Device::Close()
{
    if (m_stopping.exchange(true))
        return;
    if (m_tun)
        m_tun->close();
    {
        std::lock_guard lock(m_signalLock);
        m_newUDPConn = true;
    }
    m_signalChanged.notify_all();
    closeUDPConn();
    m_handshake.close();
    m_buffers.close();
    m_sendBuffers.close();
    m_inboundElements.close();
    m_outboundElements.close();
    std::shared_ptr<Peer> current = peer();
    if (current)
        current->Stop();
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_threadsLock);
            threads.swap(m_threads);
            for (auto &reader : m_readers)
                threads.push_back(std::move(reader));
            m_readers.clear();
        }
        for (auto &thread : threads)
            if (thread.joinable())
                thread.join();
    }
    if (m_tun)
        m_tun->closeDescriptor();
    RemovePeer();
    FlushPacketQueues();
    m_ratelimiter.Close();
    Wlogger::Close();
}

std::shared_ptr<Peer> Device::peer() const
{
    std::shared_lock lock(m_lock);
    return m_peer;
}

void Device::RemovePeer()
{
    std::shared_ptr<Peer> old;
    {
        std::unique_lock lock(m_lock);
        old.swap(m_peer);
    }
    if (!old)
        return;
    m_allowedips.RemoveByPeer(old.get());
    old->Stop();
    old->detach();
    {
        std::unique_lock guard(old->keypairs.lock);
        old->keypairs.previous.reset();
        old->keypairs.current.reset();
        old->keypairs.next.reset();
    }
    m_indexTable.RemovePeer(old.get());
}

std::shared_ptr<Peer> Device::NewPeer(const crypto::Key &publicKey)
{
    auto created = std::make_shared<Peer>(*this, publicKey);
    created->timersInit();
    RemovePeer();
    {
        std::unique_lock lock(m_lock);
        m_peer = created;
    }
    if (m_started && !m_stopping)
        created->Start();
    return created;
}

void Device::SetPrivateKey(const crypto::Key &privateKey)
{
    std::unique_lock lock(m_lock);
    m_privateKey = privateKey;
}

crypto::Key Device::privateKey() const
{
    std::shared_lock lock(m_lock);
    return m_privateKey;
}

crypto::Key Device::publicKey() const
{
    std::shared_lock lock(m_lock);
    return m_publicKey;
}

void Device::SetPublicKey(const crypto::Key &publicKey)
{
    std::shared_ptr<Peer> current;
    crypto::Key privateKey;
    {
        std::unique_lock lock(m_lock);
        m_publicKey = publicKey;
        current = m_peer;
        privateKey = m_privateKey;
    }
    m_cookieChecker.Init(publicKey);
    if (!current)
        return;
    bool zero;
    {
        std::unique_lock hs(current->handshake.mutex);
        if (crypto::isZero(privateKey))
            current->handshake.precomputedStaticStatic.fill(0);
        else
            crypto::x25519(current->handshake.precomputedStaticStatic, privateKey,
                           current->handshake.remoteStatic);
        zero = crypto::isZero(current->handshake.precomputedStaticStatic);
    }
    crypto::wipe(privateKey);
    if (zero)
        RemovePeer();
    else
        current->ExpireCurrentKeypairs();
}

void Device::DeleteKeypair(const std::shared_ptr<Keypair> &keypair)
{
    if (keypair)
        m_indexTable.Delete(keypair->localIndex);
}

bool Device::IsUnderLoad()
{
    const auto now = clock().now().time_since_epoch().count();
    if (m_handshake.size() >= 5) {
        m_underLoadUntil = now + std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
        return true;
    }
    return m_underLoadUntil.load() > now;
}

void Device::FlushPacketQueues()
{
    for (;;) {
        bool any = false;
        QueueHandshakeElement hs;
        if (m_handshake.drainOne(hs)) {
            m_buffers.Put(hs.buffer);
            any = true;
        }
        if (!any)
            return;
    }
}

QueueOutboundElement *Device::NewOutboundElement(bool wait)
{
    QueueOutboundElement *element = wait ? m_outboundElements.Get() : m_outboundElements.TryGet();
    if (!element)
        return nullptr;
    MessageBuffer *buffer = wait ? m_sendBuffers.Get() : m_sendBuffers.TryGet();
    if (!buffer) {
        m_outboundElements.Put(element);
        return nullptr;
    }
    element->buffer = buffer;
    element->offset = MessageTransportOffsetContent;
    element->length = 0;
    element->nonce = 0;
    element->keypair.reset();
    element->peer.reset();
    return element;
}

void Device::PutOutbound(QueueOutboundElement *element)
{
    if (!element)
        return;
    m_sendBuffers.Put(element->buffer);
    element->buffer = nullptr;
    element->keypair.reset();
    element->peer.reset();
    m_outboundElements.Put(element);
}

void Device::PutInbound(QueueInboundElement *element)
{
    if (!element)
        return;
    m_buffers.Put(element->buffer);
    element->buffer = nullptr;
    element->keypair.reset();
    m_inboundElements.Put(element);
}

void Device::reportStatus(int code)
{
    if (m_options.events.status)
        m_options.events.status(code);
}

void Device::noteReceived()
{
    m_options.shared->lastReceiveTime = clock().unixSeconds();
    if (!m_options.shared->connectedReported.exchange(true))
        reportStatus(1);
}

// ---------------------------------------------------------------------------
// UDP endpoint

std::shared_ptr<UdpConn> Device::conn() const
{
    std::shared_lock lock(m_netLock);
    return m_conn;
}

void Device::raiseNewUDPConn()
{
    {
        std::lock_guard lock(m_signalLock);
        m_newUDPConn = true;
    }
    m_signalChanged.notify_all();
}

int Device::createUDPConn(const UdpAddress &endpoint, std::string &error)
{
    if (m_stopping) {
        error = "device closed";
        return -1;
    }
    std::unique_lock lock(m_netLock);
    if (m_conn) {
        Wlogger::SaveInfoLog("断开旧的udp连接:" + m_conn->localAddress().toString());
        m_conn->close();
        m_conn.reset();
        clock().sleepFor(std::chrono::seconds(1));
    }
    int count = 0;
    std::string localText;
    if (m_options.events.localAddress)
        localText = m_options.events.localAddress(count);
    if (localText.empty()) {
        Wlogger::SaveErrLog("使用系统分配IP(" + std::to_string(count) + ")");
        localText = endpoint.isV4() ? "0.0.0.0" : "[::]";
    } else if (localText.find(':') != std::string::npos && localText[0] != '[') {
        localText = "[" + localText + "]";
    }
    UdpAddress local;
    if (!ParseUDPEndpoint(localText + ":0", local, error))
        return -1;
    auto created = UdpConn::Dial(local, endpoint, error);
    if (!created)
        return -1;
    if (m_options.socketMark != 0)
        created->SetMark(m_options.socketMark);
    m_conn = created;
    m_learnsEndpoints = false;
    Wlogger::SaveInfoLog("创建新的udp连接:" + created->localAddress().toString() + "-->"
                         + created->remoteAddress().toString());
    lock.unlock();
    raiseNewUDPConn();
    const int duplicate = ::dup(created->fd());
    if (duplicate < 0) {
        error = "dup failed";
        return -1;
    }
    return duplicate;
}

void Device::useConn(std::shared_ptr<UdpConn> conn)
{
    {
        std::unique_lock lock(m_netLock);
        if (m_conn)
            m_conn->close();
        m_learnsEndpoints = conn && !conn->connected();
        m_conn = std::move(conn);
    }
    raiseNewUDPConn();
}

void Device::closeUDPConn()
{
    {
        std::unique_lock lock(m_netLock);
        if (m_conn)
            m_conn->close();
    }
    raiseNewUDPConn();
}

std::size_t Device::sendBuffers(std::span<const std::span<const std::uint8_t>> datagrams, Peer *target,
                                std::string &error)
{
    std::unique_lock lock(m_netLock);
    if (!m_conn) {
        error = "no known endpoint for device";
        return 0;
    }
    UdpAddress destination;
    if (!m_conn->connected() && target) {
        std::shared_lock peerLock(target->lock);
        destination = target->endpoint;
    }
    const std::size_t sent = m_conn->SendBatch(datagrams, &destination, error);
    if (target) {
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < sent; ++i)
            bytes += datagrams[i].size();
        target->stats.txBytes += bytes;
    }
    return sent;
}

std::string Device::savedEndpoint() const
{
    std::lock_guard lock(m_endpointLock);
    return m_savedEndpoint;
}

void Device::setSavedEndpoint(const std::string &endpoint)
{
    std::lock_guard lock(m_endpointLock);
    m_savedEndpoint = endpoint;
}

void Device::ChangeNetwork(const std::string &endpoint)
{
    const std::int64_t now = clock().unixSeconds();
    std::int64_t last = m_lastChangeTime.load();
    if (now - last < 3 || !m_lastChangeTime.compare_exchange_strong(last, now))
        return;
    const std::string result = SetOperation(*this, {"endpoint=" + endpoint});
    if (!result.empty())
        Wlogger::SaveErrLog("网络切换出错：" + result);
}

} // namespace tunnel
