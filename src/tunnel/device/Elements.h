#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/UdpAddress.h"
#include "device/Messages.h"

namespace tunnel {

class Peer;
struct Keypair;

// One datagram-sized buffer; the pools hand them out and take them back, so
// the data path never allocates per packet.
struct MessageBuffer {
    std::array<std::uint8_t, MaxMessageSize> data;
};

// A packet on its way from the TUN device to the socket. The peer's one
// sending thread numbers, seals and sends the packets it takes from the nonce
// queue in queue order, so datagrams leave in counter order.
struct QueueOutboundElement {
    MessageBuffer *buffer = nullptr;
    std::size_t offset = MessageTransportOffsetContent; // packet view into buffer
    std::size_t length = 0;
    std::uint64_t nonce = 0;
    std::shared_ptr<Keypair> keypair;
    std::shared_ptr<Peer> peer;

    std::span<std::uint8_t> packet() { return {buffer->data.data() + offset, length}; }
};

// A transport message on its way from the socket to the TUN device: opened
// by the datagram reader, then handed to the peer's sequential receiver in
// arrival order.
struct QueueInboundElement {
    MessageBuffer *buffer = nullptr;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint64_t counter = 0;
    std::shared_ptr<Keypair> keypair;
    UdpAddress source;

    std::span<std::uint8_t> packet() { return {buffer->data.data() + offset, length}; }
};

struct QueueHandshakeElement {
    std::uint32_t msgType = 0;
    std::size_t length = 0;
    UdpAddress source;
    MessageBuffer *buffer = nullptr;

    std::span<const std::uint8_t> packet() const { return {buffer->data.data(), length}; }
};

// A fixed set of pre-allocated objects. Get waits while all are in use and
// answers null once the pool is closed (device teardown); Put never waits.
template <typename T>
class Pool
{
public:
    explicit Pool(std::size_t count)
    {
        m_objects.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            m_objects.push_back(std::make_unique<T>());
            m_free.push_back(m_objects.back().get());
        }
    }

    T *Get()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_available.wait(lock, [&] { return m_closed || !m_free.empty(); });
        --m_waiting;
        if (m_closed && m_free.empty())
            return nullptr;
        if (m_closed)
            return nullptr;
        T *out = m_free.back();
        m_free.pop_back();
        return out;
    }

    T *TryGet()
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_free.empty())
            return nullptr;
        T *out = m_free.back();
        m_free.pop_back();
        return out;
    }

    void Put(T *object)
    {
        if (!object)
            return;
        bool notify;
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(object);
            notify = m_waiting > 0;
        }
        if (notify)
            m_available.notify_one();
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_available.notify_all();
    }

    std::size_t available() const
    {
        std::lock_guard lock(m_mutex);
        return m_free.size();
    }
    std::size_t size() const { return m_objects.size(); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<T>> m_objects;
    std::vector<T *> m_free;
    std::size_t m_waiting = 0;
    bool m_closed = false;
};

} // namespace tunnel
