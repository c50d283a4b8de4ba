#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tunnel {

// One outer connection of a relay (a TCP stream, a KCP session, a WebSocket
// connection) carrying whole datagrams. write() may be called from several
// threads: each datagram goes out whole, never interleaved with another.
// read() is called by one reader thread at a time. close() may come from any
// thread at any moment; it wakes a blocked read() or write() at once, and
// every later call fails.
class RelayConnection
{
public:
    enum class ReadStatus { Datagram, Failed, Corrupt };

    virtual ~RelayConnection() = default;
    virtual bool write(std::span<const std::uint8_t> datagram, std::string &error) = 0;
    // Writes several datagrams in order, each whole, as one write where the
    // connection can (fewer system calls and wake-ups under load). Stops at
    // the first failure; the rest of the batch is lost.
    virtual bool writeBatch(std::span<const std::span<const std::uint8_t>> datagrams, std::string &error)
    {
        for (std::span<const std::uint8_t> datagram : datagrams)
            if (!write(datagram, error))
                return false;
        return true;
    }
    // Blocks until a datagram arrived (Datagram), the connection failed or
    // was closed (Failed), or the peer broke the framing (Corrupt).
    virtual ReadStatus read(std::vector<std::uint8_t> &datagram, std::string &error) = 0;
    // Like read(), but hands back every datagram that is already complete
    // (at least one on Datagram), in order. The views stay valid until the
    // next readBatch() or read() on this connection. Connections that keep
    // whole datagrams in a buffer of their own hand out views into it.
    virtual ReadStatus readBatch(std::vector<std::span<const std::uint8_t>> &datagrams, std::string &error)
    {
        datagrams.clear();
        ReadStatus status = read(m_batchScratch, error);
        if (status == ReadStatus::Datagram)
            datagrams.emplace_back(m_batchScratch);
        return status;
    }
    virtual void close() = 0;
    virtual std::string localAddress() const = 0;
    virtual std::string remoteAddress() const = 0;

private:
    std::vector<std::uint8_t> m_batchScratch; // the datagram of the default readBatch()
};

// The result of one dial: a connection and a duplicate of its socket's
// descriptor for the host (which then owns it), or an error text.
struct DialResult
{
    std::shared_ptr<RelayConnection> connection;
    int descriptor = -1;
    std::string error;
};
using Dialer = std::function<DialResult()>;

} // namespace tunnel
