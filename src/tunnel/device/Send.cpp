// The send path: TUN reader -> peer's nonce queue -> nonce thread (waits for
// a keypair, numbers the packet) -> encryption queue and outbound queue ->
// encryption thread (pads and seals in place) -> sequential sender (sends in
// counter order, several datagrams per sendmmsg).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/Device.h"
#include "device/Peer.h"
#include "logger/Wlogger.h"

namespace tunnel {

namespace {

constexpr auto RejectAfterTime = std::chrono::seconds(180);
constexpr auto RekeyAfterTime = std::chrono::seconds(120);

} // namespace

void Device::RoutineReadFromTUN()
{
    Wlogger::SaveDebugLog("Routine: TUN reader - started");
    if (!m_tun)
        return;
    QueueOutboundElement *element = nullptr;
    for (;;) {
        if (element)
            PutOutbound(element);
        element = NewOutboundElement();
        if (!element)
            return;
        std::string error;
        const long size = m_tun->Read(element->buffer->data.data(), MaxMessageSize, MessageTransportOffsetContent,
                                      error);
        if (size < 0) {
            PutOutbound(element);
            if (m_stopping || m_tun->isClosed())
                return; // the device is closing: no failure to report
            Wlogger::SaveErrLog("Failed to read packet from TUN device:" + error);
            reportStatus(101);
            return;
        }
        if (size == 0 || static_cast<std::size_t>(size) > MaxContentSize)
            continue;
        element->length = static_cast<std::size_t>(size);
        const std::uint8_t *packet = element->buffer->data.data() + MessageTransportOffsetContent;
        std::shared_ptr<Peer> target;
        const int version = packet[0] >> 4;
        if (version == 4) {
            if (size < 20)
                continue;
            target = m_allowedips.LookupIPv4(packet + 16);
        } else if (version == 6) {
            if (size < 40)
                continue;
            target = m_allowedips.LookupIPv6(packet + 24);
        } else {
            Wlogger::SaveDebugLog("Receieved packet with unknown IP version: " + std::to_string(size) + " "
                                  + std::to_string(version) + "\n");
            continue;
        }
        if (!target)
            continue;
        if (target->queue.packetInNonceQueueIsAwaitingKey)
            target->SendHandshakeInitiation(false);
        // addToNonceQueue: a full queue gives up its oldest packet.
        while (!target->queue.nonce.tryPush(element)) {
            if (target->queue.nonce.closed())
                break;
            QueueOutboundElement *oldest = nullptr;
            if (target->queue.nonce.tryPop(oldest))
                PutOutbound(oldest);
        }
        if (target->queue.nonce.closed() && element)
            continue; // the peer is leaving: the element is reused
        element = nullptr;
    }
}

bool Peer::keypairUsable(const std::shared_ptr<Keypair> &keypair) const
{
    return keypair && keypair->sendNonce.load() < Device::RejectAfterMessages
        && device()->clock().now() - keypair->created < RejectAfterTime;
}

void Peer::drainNonceQueue(std::vector<QueueOutboundElement *> &held)
{
    Device &dev = *device();
    for (QueueOutboundElement *element : held)
        dev.PutOutbound(element);
    held.clear();
    QueueOutboundElement *element = nullptr;
    while (queue.nonce.tryPop(element))
        dev.PutOutbound(element);
}

void Peer::RoutineNonce()
{
    Device &dev = *device();
    Wlogger::SaveDebugLog("Routine, nonce worker, started for peer:");
    std::vector<QueueOutboundElement *> batch;
    batch.reserve(dev.options().batchSize);
    auto finish = [&] {
        for (QueueOutboundElement *element : batch)
            dev.PutOutbound(element);
        batch.clear();
        queue.packetInNonceQueueIsAwaitingKey = false;
    };
    for (;;) {
        queue.packetInNonceQueueIsAwaitingKey = false;
        if (m_flushNonceQueue.exchange(false)) {
            drainNonceQueue(batch);
            continue;
        }
        const auto result = queue.nonce.popBatch(batch, dev.options().batchSize);
        if (result == BoundedQueue<QueueOutboundElement *>::Result::Closed)
            return finish();
        if (result == BoundedQueue<QueueOutboundElement *>::Result::Woken)
            continue;

        std::size_t next = 0;
        while (next < batch.size()) {
            std::shared_ptr<Keypair> keypair = keypairs.Current();
            if (!keypairUsable(keypair)) {
                queue.packetInNonceQueueIsAwaitingKey = true;
                {
                    std::lock_guard guard(m_signalLock);
                    m_newKeypairArrived = false;
                }
                SendHandshakeInitiation(false);
                Wlogger::SaveDebugLog("Awaiting key-pair for " + String());
                std::unique_lock guard(m_signalLock);
                m_signalChanged.wait(guard, [&] {
                    return m_newKeypairArrived || m_flushNonceQueue.load() || m_stopping.load();
                });
                m_newKeypairArrived = false;
                guard.unlock();
                if (m_stopping)
                    return finish();
                if (m_flushNonceQueue.exchange(false)) {
                    batch.erase(batch.begin(), batch.begin() + static_cast<long>(next));
                    drainNonceQueue(batch);
                    next = 0;
                    break;
                }
                continue;
            }
            queue.packetInNonceQueueIsAwaitingKey = false;
            QueueOutboundElement *element = batch[next++];
            element->peer = shared_from_this();
            const std::uint64_t nonce = keypair->sendNonce.fetch_add(1);
            if (nonce >= Device::RejectAfterMessages) {
                keypair->sendNonce = Device::RejectAfterMessages;
                dev.PutOutbound(element);
                batch[next - 1] = nullptr;
                continue;
            }
            element->nonce = nonce;
            element->keypair = std::move(keypair);
            element->dropped = false;
            element->done.try_acquire();
            batch[next - 1] = nullptr;
            // addToOutboundAndEncryptionQueues
            if (!queue.outbound.tryPush(element)) {
                dev.PutOutbound(element);
                continue;
            }
            if (!dev.encryptionQueue().tryPush(element)) {
                element->dropped = true;
                element->done.release();
            }
        }
        batch.clear();
    }
}

void Device::RoutineEncryption()
{
    std::vector<QueueOutboundElement *> batch;
    batch.reserve(m_options.batchSize);
    const std::size_t mtu = static_cast<std::size_t>(m_mtu.load());
    for (;;) {
        batch.clear();
        if (m_encryption.popBatch(batch, m_options.batchSize) == BoundedQueue<QueueOutboundElement *>::Result::Closed)
            break;
        for (QueueOutboundElement *element : batch) {
            if (!element->dropped) {
                std::uint8_t *data = element->buffer->data.data();
                std::size_t length = element->length;
                // Pad, but never past the buffer (a 1668-byte packet would
                // otherwise be padded beyond it).
                const std::size_t pad = std::min(paddingFor(length, mtu), MaxContentSize - length);
                std::memset(data + MessageTransportOffsetContent + length, 0, pad);
                length += pad;
                writeLE32(data, MessageTransportType);
                writeLE32(data + 4, element->keypair->remoteIndex);
                writeLE64(data + 8, element->nonce);
                crypto::seal(data + MessageTransportOffsetContent, element->keypair->send, element->nonce,
                             {data + MessageTransportOffsetContent, length}, {});
                element->offset = 0;
                element->length = MessageTransportHeaderSize + length + crypto::kTagSize;
            }
            element->done.release();
        }
    }
    QueueOutboundElement *element = nullptr;
    while (m_encryption.drainOne(element)) {
        element->dropped = true;
        element->done.release();
    }
}

void Peer::RoutineSequentialSender()
{
    Device &dev = *device();
    Wlogger::SaveDebugLog("Routine, sequential sender, started");
    std::uint64_t failures = 0;
    std::int64_t lastFailureLog = 0;
    std::vector<QueueOutboundElement *> batch;
    std::vector<QueueOutboundElement *> ready;
    std::vector<std::span<const std::uint8_t>> datagrams;
    batch.reserve(dev.options().batchSize);
    for (;;) {
        batch.clear();
        if (queue.outbound.popBatch(batch, dev.options().batchSize)
            == BoundedQueue<QueueOutboundElement *>::Result::Closed) {
            Wlogger::SaveDebugLog("Routine, sequential sender, stopped for" + String());
            break;
        }
        ready.clear();
        datagrams.clear();
        for (QueueOutboundElement *element : batch) {
            element->done.acquire();
            if (element->dropped) {
                dev.PutOutbound(element);
                continue;
            }
            ready.push_back(element);
            datagrams.push_back(element->packet());
        }
        if (ready.empty())
            continue;
        timersAnyAuthenticatedPacketTraversal();
        timersAnyAuthenticatedPacketSent();
        std::size_t done = 0;
        while (done < ready.size()) {
            std::string error;
            const std::size_t sent =
                dev.sendBuffers(std::span(datagrams).subspan(done), this, error);
            for (std::size_t i = done; i < done + sent; ++i)
                if (ready[i]->length != MessageKeepaliveSize)
                    timersDataSent();
            done += sent;
            if (done < ready.size()) {
                // The datagram at `done` failed.
                if (ready[done]->length != MessageKeepaliveSize)
                    timersDataSent();
                ++done;
                ++failures;
                const std::int64_t now = dev.clock().unixSeconds();
                if (now - lastFailureLog > 1) {
                    char text[512];
                    std::snprintf(text, sizeof text, "Failed to send data packet(num:%llu,msg:%s)",
                                  static_cast<unsigned long long>(failures), error.c_str());
                    Wlogger::SaveErrLog(text);
                    lastFailureLog = now;
                }
                if (failures == 1 && !m_stopping) {
                    if (dev.options().useRelay) {
                        if (dev.options().events.redial)
                            dev.options().events.redial();
                    } else {
                        dev.ChangeNetwork(dev.savedEndpoint());
                    }
                }
            } else if (sent > 0) {
                failures = 0;
            }
        }
        if (failures == 0)
            keepKeyFreshSending();
        for (QueueOutboundElement *element : ready)
            dev.PutOutbound(element);
    }
    Wlogger::SaveInfoLog("RoutineSequentialSender finish");
}

bool Peer::SendKeepalive()
{
    if (queue.nonce.size() > 0 || queue.packetInNonceQueueIsAwaitingKey)
        return false;
    Device &dev = *device();
    QueueOutboundElement *element = dev.NewOutboundElement();
    if (!element)
        return false;
    element->length = 0;
    if (!queue.nonce.tryPush(element)) {
        dev.PutOutbound(element);
        return false;
    }
    return true;
}

void Peer::FlushNonceQueue()
{
    m_flushNonceQueue = true;
    queue.nonce.wake();
    {
        std::lock_guard guard(m_signalLock);
    }
    m_signalChanged.notify_all();
}

void Peer::keepKeyFreshSending()
{
    const std::shared_ptr<Keypair> keypair = keypairs.Current();
    if (!keypair)
        return;
    const std::uint64_t nonce = keypair->sendNonce.load();
    if (nonce > Device::RekeyAfterMessages
        || (keypair->isInitiator && device()->clock().now() - keypair->created > RekeyAfterTime))
        SendHandshakeInitiation(false);
}

} // namespace tunnel
