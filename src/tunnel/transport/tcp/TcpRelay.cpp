#include "TcpRelay.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

TcpConnection::TcpConnection(int fd)
    : m_fd(fd)
    , m_local(relaynet::localText(fd))
    , m_remote(relaynet::peerText(fd))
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
    std::lock_guard guard(m_writeLock);
    std::size_t done = 0;
    while (done < datagram.size()) {
        ssize_t n = ::send(m_fd, datagram.data() + done, datagram.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = "write tcp: " + relaynet::errnoText(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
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
        std::span<std::uint8_t> space = m_decoder.space();
        ssize_t n = ::recv(m_fd, space.data(), space.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n == 0 ? "EOF" : "read tcp: " + relaynet::errnoText(errno);
            return ReadStatus::Failed;
        }
        m_decoder.commit(static_cast<std::size_t>(n));
    }
}

namespace TcpRelay {

DialResult dial(const std::string &server, std::chrono::milliseconds limit)
{
    DialResult result;
    auto where = relaynet::splitHostPort(server);
    if (!where) {
        result.error = "invalid server address " + server;
        return result;
    }
    int fd = relaynet::connectTcp(*where, limit, result.error);
    if (fd < 0)
        return result;
    auto connection = std::make_shared<TcpConnection>(fd);
    result.descriptor = relaynet::duplicateForHost(fd, result.error);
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
