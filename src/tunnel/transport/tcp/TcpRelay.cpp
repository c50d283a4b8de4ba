#include "TcpRelay.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tunnel {

TcpConnection::TcpConnection(int fd)
    : m_fd(fd)
    , m_local(tunnel::localText(fd))
    , m_remote(tunnel::peerText(fd))
{
}

TcpConnection::~TcpConnection()
{
    ::close(m_fd);
}

void TcpConnection::close()
{
    ::shutdown(m_fd, SHUT_RDWR);
}

bool TcpConnection::write(std::span<const std::uint8_t> datagram, std::string &error)
{
    const std::span<const std::uint8_t> one[] = {datagram};
    return writeBatch(one, error);
}

bool TcpConnection::writeBatch(std::span<const std::span<const std::uint8_t>> datagrams, std::string &error)
{
    constexpr std::size_t kMaxPieces = 64;
    std::lock_guard guard(m_writeLock);
    while (!datagrams.empty()) {
        iovec pieces[kMaxPieces];
        std::size_t count = std::min(datagrams.size(), kMaxPieces);
        for (std::size_t i = 0; i < count; ++i)
            pieces[i] = {const_cast<std::uint8_t *>(datagrams[i].data()), datagrams[i].size()};
        datagrams = datagrams.subspan(count);
        iovec *next = pieces;
        while (count > 0) {
            msghdr message {};
            message.msg_iov = next;
            message.msg_iovlen = count;
            ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = "write tcp: " + tunnel::errnoText(errno);
                return false;
            }
            auto sent = static_cast<std::size_t>(n);
            while (count > 0 && sent >= next->iov_len) {
                sent -= next->iov_len;
                ++next;
                --count;
            }
            if (count > 0) {
                next->iov_base = static_cast<std::uint8_t *>(next->iov_base) + sent;
                next->iov_len -= sent;
            }
        }
    }
    return true;
}

RelayConnection::ReadStatus TcpConnection::read(std::vector<std::uint8_t> &datagram, std::string &error)
{
    for (;;) {
        std::span<const std::uint8_t> frame;
        switch (m_decoder.next(frame)) {
        case StreamFrame::Decoder::Result::Datagram:
            datagram.assign(frame.begin(), frame.end());
            return ReadStatus::Datagram;
        case StreamFrame::Decoder::Result::Corrupt:
            error = "frame length out of range";
            return ReadStatus::Corrupt;
        case StreamFrame::Decoder::Result::NeedMore:
            break;
        }
        if (!receiveMore(error))
            return ReadStatus::Failed;
    }
}

bool TcpConnection::receiveMore(std::string &error)
{
    for (;;) {
        std::span<std::uint8_t> space = m_decoder.space();
        const ssize_t n = ::recv(m_fd, space.data(), space.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n == 0 ? "EOF" : "read tcp: " + tunnel::errnoText(errno);
            return false;
        }
        m_decoder.commit(static_cast<std::size_t>(n));
        return true;
    }
}

RelayConnection::ReadStatus TcpConnection::readBatch(std::vector<std::span<const std::uint8_t>> &datagrams,
                                                     std::string &error)
{
    datagrams.clear();
    for (;;) {
        std::span<const std::uint8_t> frame;
        StreamFrame::Decoder::Result result;
        while ((result = m_decoder.next(frame)) == StreamFrame::Decoder::Result::Datagram)
            datagrams.push_back(frame);
        if (!datagrams.empty())
            return ReadStatus::Datagram; // a corrupt frame after them is found by the next call
        if (result == StreamFrame::Decoder::Result::Corrupt) {
            error = "frame length out of range";
            return ReadStatus::Corrupt;
        }
        // Nothing handed out is still in use here: space() may move bytes.
        if (!receiveMore(error))
            return ReadStatus::Failed;
    }
}

namespace TcpRelay {

DialResult dial(const std::string &server, std::chrono::milliseconds limit)
{
    DialResult result;
    auto where = tunnel::splitHostPort(server);
    if (!where) {
        result.error = "invalid server address " + server;
        return result;
    }
    int fd = tunnel::connectTcp(*where, limit, result.error);
    if (fd < 0)
        return result;
    auto connection = std::make_shared<TcpConnection>(fd);
    result.descriptor = tunnel::duplicateForHost(fd, result.error);
    if (result.descriptor < 0)
        return result;
    result.connection = std::move(connection);
    return result;
}

std::unique_ptr<StreamRelay> start(const std::string &server, RelaySettings settings, RelayHooks hooks,
                                   std::string &error)
{
    settings.kind = "tcp";
    settings.connectionName = "tcp";
    settings.redialSpacingSeconds = 3;
    settings.redialWhenReadEnds = false;
    settings.logReadError = false;
    settings.prepareOutgoing = [](std::span<std::uint8_t> datagram) { return StreamFrame::encode(datagram); };
    return StreamRelay::start(std::move(settings), [server] { return dial(server); }, std::move(hooks), error);
}

} // namespace TcpRelay

} // namespace tunnel
