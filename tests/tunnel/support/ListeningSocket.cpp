#include "support/ListeningSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "device/Device.h"
#include "device/UdpConn.h"

namespace tunnel {

std::shared_ptr<UdpConn> ListenUdp(const UdpAddress &local, std::string &error)
{
    if (!local.valid()) {
        error = "listen: no local address";
        return nullptr;
    }
    const int fd = ::socket(local.sockaddrPtr()->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (::bind(fd, local.sockaddrPtr(), local.length()) < 0) {
        error = std::string("bind: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return UdpConn::Adopt(fd, error);
}

bool ListenUDP(Device &device, const UdpAddress &local, std::string &error)
{
    auto conn = ListenUdp(local, error);
    if (!conn)
        return false;
    device.useConn(std::move(conn));
    return true;
}

} // namespace tunnel
