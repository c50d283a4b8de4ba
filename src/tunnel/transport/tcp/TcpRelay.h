#pragma once

#include "transport/RelayConnection.h"
#include "transport/StreamFrame.h"
#include "transport/StreamRelay.h"

#include <chrono>
#include <mutex>

namespace tunnel {

// The relay for "tcp" endpoints: datagrams framed on one TCP stream (see
// StreamFrame.h), TCP_NODELAY set, each frame written whole under the
// connection's write lock.
class TcpConnection : public RelayConnection
{
public:
    explicit TcpConnection(int fd); // takes the connected socket
    ~TcpConnection() override;

    bool write(std::span<const std::uint8_t> datagram, std::string &error) override;
    // The frames go out with one sendmsg() (continued after a partial write).
    bool writeBatch(std::span<const std::span<const std::uint8_t>> datagrams, std::string &error) override;
    ReadStatus read(std::vector<std::uint8_t> &datagram, std::string &error) override;
    // Every whole frame of one receive, as views into the receive buffer.
    ReadStatus readBatch(std::vector<std::span<const std::uint8_t>> &datagrams, std::string &error) override;
    void close() override;
    std::string localAddress() const override { return m_local; }
    std::string remoteAddress() const override { return m_remote; }
    int descriptor() const { return m_fd; }

private:
    int m_fd;
    std::string m_local;
    std::string m_remote;
    std::mutex m_writeLock;
    // Receives what the stream has into the decoder; false (with `error`)
    // once the connection has ended or failed.
    bool receiveMore(std::string &error);

    StreamFrame::Decoder m_decoder;
};

namespace TcpRelay {

constexpr std::chrono::seconds kDialLimit {10};

// Dials `server` ("host:port") within `limit`.
DialResult dial(const std::string &server, std::chrono::milliseconds limit = kDialLimit);

// The relay: local side per `settings`, "tcp" kind with its framing and the
// 3 s re-dial spacing.
std::unique_ptr<StreamRelay> start(const std::string &server, RelaySettings settings, RelayHooks hooks,
                                   std::string &error);

} // namespace TcpRelay

} // namespace tunnel
