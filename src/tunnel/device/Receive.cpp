// The receive path: socket watcher -> one datagram reader per socket (sorts
// by type, several datagrams per recvmmsg) -> handshake queue, or decryption
// queue and the peer's inbound queue -> decryption thread (opens in place) ->
// sequential receiver (replay window, timers, keepalives, allowed source,
// write to the TUN device).
#include "device/Device.h"
#include "device/Peer.h"
#include "logger/Wlogger.h"

namespace tunnel {

namespace {

constexpr auto RejectAfterTime = std::chrono::seconds(180);
constexpr auto KeepaliveTimeout = std::chrono::seconds(10);
constexpr auto RekeyTimeout = std::chrono::seconds(5);

} // namespace

void Device::RoutineReceiveIncoming()
{
    Wlogger::SaveDebugLog("Routine, receive incomming, started");
    for (;;) {
        Wlogger::SaveDebugLog("Waiting for udp socket");
        {
            std::unique_lock lock(m_signalLock);
            m_signalChanged.wait(lock, [&] { return m_newUDPConn || m_stopping.load(); });
            m_newUDPConn = false;
        }
        if (m_stopping)
            return;
        const std::shared_ptr<UdpConn> current = conn();
        if (!current)
            continue;
        Wlogger::SaveDebugLog("Listening for inbound packets");
        std::lock_guard lock(m_threadsLock);
        if (m_stopping)
            return;
        m_readers.emplace_back([this, current] { handleUDP(current); });
    }
}

void Device::handleUDP(std::shared_ptr<UdpConn> socket)
{
    const std::size_t batch = std::max<std::size_t>(1, std::min<std::size_t>(m_options.batchSize, 64));
    std::vector<MessageBuffer *> buffers(batch, nullptr);
    std::vector<UdpConn::Datagram> datagrams(batch);
    auto release = [&] {
        for (MessageBuffer *&buffer : buffers) {
            m_buffers.Put(buffer);
            buffer = nullptr;
        }
    };
    for (;;) {
        // At least one buffer (waiting for it), then whatever else is free.
        std::size_t count = 0;
        for (std::size_t i = 0; i < batch; ++i) {
            if (!buffers[i])
                buffers[i] = count == 0 ? m_buffers.Get() : m_buffers.TryGet();
            if (!buffers[i])
                break;
            ++count;
        }
        if (count == 0) {
            release();
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            datagrams[i] = UdpConn::Datagram{buffers[i]->data.data(), MaxMessageSize, {}};
        std::string error;
        const int got = socket->ReceiveBatch(std::span(datagrams.data(), count), error);
        if (got < 0) {
            if (!m_stopping)
                Wlogger::SaveErrLog("UDP退出:" + error);
            release();
            return;
        }
        for (int i = 0; i < got; ++i)
            receiveDatagram(buffers[i], datagrams[i].size, datagrams[i].source);
    }
}

void Device::receiveDatagram(MessageBuffer *&buffer, std::size_t size, const UdpAddress &source)
{
    const std::span<const std::uint8_t> datagram(buffer->data.data(), size);
    const std::uint32_t type = datagramType(datagram);
    if (type == 0)
        return; // shorter than a transport header and tag
    if (type < MessageInitiationType || type > MessageTransportType) {
        Wlogger::SaveErrLog("Received message with unknown type");
        return;
    }
    noteReceived();
    if (type == MessageTransportType) {
        const IndexTableEntry entry = m_indexTable.Lookup(readLE32(datagram.data() + 4));
        if (!entry.keypair || !entry.peer)
            return;
        if (clock().now() - entry.keypair->created > RejectAfterTime)
            return;
        QueueInboundElement *element = m_inboundElements.Get();
        if (!element)
            return;
        element->buffer = buffer;
        element->offset = 0;
        element->length = size;
        element->keypair = entry.keypair;
        element->dropped = false;
        element->done.try_acquire();
        element->source = source;
        element->counter = 0;
        if (!entry.peer->queue.inbound.tryPush(element)) {
            element->buffer = nullptr; // the reader keeps its buffer
            element->keypair.reset();
            m_inboundElements.Put(element);
            return;
        }
        buffer = nullptr; // now the element's
        if (!m_decryption.tryPush(element)) {
            element->dropped = true;
            element->done.release();
        }
        return;
    }
    if (!acceptedSize(type, size))
        return;
    QueueHandshakeElement element{type, size, source, buffer};
    if (m_handshake.tryPush(element))
        buffer = nullptr;
}

void Device::RoutineDecryption()
{
    Wlogger::SaveDebugLog("Routine, decryption, started for device");
    std::vector<QueueInboundElement *> batch;
    batch.reserve(m_options.batchSize);
    for (;;) {
        batch.clear();
        if (m_decryption.popBatch(batch, m_options.batchSize) == BoundedQueue<QueueInboundElement *>::Result::Closed) {
            Wlogger::SaveDebugLog("Routine, decryption worker, stopped");
            break;
        }
        for (QueueInboundElement *element : batch) {
            if (!element->dropped) {
                std::uint8_t *data = element->buffer->data.data();
                element->counter = readLE64(data + 8);
                const std::size_t boxSize = element->length - MessageTransportHeaderSize;
                if (crypto::open(data + MessageTransportOffsetContent, element->keypair->receive, element->counter,
                                 {data + MessageTransportOffsetContent, boxSize}, {})) {
                    element->offset = MessageTransportOffsetContent;
                    element->length = boxSize - crypto::kTagSize;
                } else {
                    element->dropped = true;
                }
            }
            element->done.release();
        }
    }
    QueueInboundElement *element = nullptr;
    while (m_decryption.drainOne(element)) {
        element->dropped = true;
        element->done.release();
    }
}

void Peer::RoutineSequentialReceiver()
{
    Device &dev = *device();
    std::vector<QueueInboundElement *> batch;
    batch.reserve(dev.options().batchSize);
    for (;;) {
        batch.clear();
        if (queue.inbound.popBatch(batch, dev.options().batchSize)
            == BoundedQueue<QueueInboundElement *>::Result::Closed)
            return;
        for (QueueInboundElement *element : batch) {
            element->done.acquire();
            if (element->dropped
                || !element->keypair->replayFilter.ValidateCounter(element->counter, Device::RejectAfterMessages)) {
                dev.PutInbound(element);
                continue;
            }
            if (ReceivedWithKeypair(element->keypair)) {
                timersHandshakeComplete();
                signalNewKeypairArrived();
            }
            keepKeyFreshReceiving();
            timersAnyAuthenticatedPacketTraversal();
            timersAnyAuthenticatedPacketReceived();
            learnEndpoint(element->source);
            stats.rxBytes += element->length + MessageTransportSize;

            if (element->length == 0) {
                const std::uint64_t count = dev.m_keepaliveReceiveCount++;
                if (count % 300 == 0)
                    Wlogger::SaveDebugLog("Received keep-alive,15s,num:" + std::to_string(count));
                dev.PutInbound(element);
                continue;
            }
            timersDataReceived();

            std::uint8_t *packet = element->buffer->data.data() + MessageTransportOffsetContent;
            int version = 0;
            const long length = innerPacketLength({packet, element->length}, version);
            if (version != 4 && version != 6) {
                Wlogger::SaveInfoLog("Packet with invalid IP version from " + String());
                dev.PutInbound(element);
                continue;
            }
            if (length < 0) {
                dev.PutInbound(element);
                continue;
            }
            const std::shared_ptr<Peer> owner =
                version == 4 ? dev.allowedips().LookupIPv4(packet + 12) : dev.allowedips().LookupIPv6(packet + 8);
            if (owner.get() != this) {
                Wlogger::SaveErrLog(std::string(version == 4 ? "IPv4" : "IPv6")
                                    + " packet with disallowed source address from" + String());
                dev.PutInbound(element);
                continue;
            }
            if (NativeTun *tun = dev.tun()) {
                std::string error;
                if (tun->Write(element->buffer->data.data(),
                               MessageTransportOffsetContent + static_cast<std::size_t>(length),
                               MessageTransportOffsetContent, error)
                        < 0
                    && !tun->isClosed())
                    Wlogger::SaveErrLog("Failed to write packet to TUN device:" + error);
            }
            dev.PutInbound(element);
        }
    }
}

void Peer::keepKeyFreshReceiving()
{
    if (timers.sentLastMinuteHandshake)
        return;
    const std::shared_ptr<Keypair> keypair = keypairs.Current();
    if (keypair && keypair->isInitiator
        && device()->clock().now() - keypair->created > RejectAfterTime - KeepaliveTimeout - RekeyTimeout) {
        timers.sentLastMinuteHandshake = true;
        SendHandshakeInitiation(false);
    }
}

} // namespace tunnel
