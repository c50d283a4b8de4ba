#include "tun/NativeTun.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tunnel {

namespace {

constexpr std::size_t kHeader = 4;

// "utun" -> -1, "utun7" -> 7; -2 for anything else.
long unitOf(const std::string &name)
{
    if (name == "utun")
        return -1;
    if (name.size() <= 4 || name.compare(0, 4, "utun") != 0 || name.size() > 13)
        return -2;
    long unit = 0;
    for (std::size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -2;
        unit = unit * 10 + (name[i] - '0');
    }
    return unit;
}

void writeNameFile(const std::string &name)
{
    const char *path = std::getenv("WG_TUN_NAME_FILE");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd < 0)
        return;
    const std::string line = name + "\n";
    if (::write(fd, line.data(), line.size()) < 0) {
        // best effort, as the host only reads it for information
    }
    ::close(fd);
}

} // namespace

int NativeTun::CreateTun(const std::string &name, std::string &error, std::string *actualName)
{
    const long unit = unitOf(name);
    if (unit < -1) {
        error = "Interface name must be utun[0-9]*";
        return -1;
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("open /dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    const std::string wanted = unit < 0 ? "utun%d" : "utun" + std::to_string(unit);
    std::memcpy(request.ifr_name, wanted.c_str(), std::min<std::size_t>(wanted.size(), IFNAMSIZ - 1));
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        error = std::string("TUNSETIFF: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = std::string("fcntl: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (name == "utun")
        writeNameFile(name);
    if (actualName)
        *actualName = request.ifr_name;
    return fd;
}

std::unique_ptr<NativeTun> NativeTun::CreateTUNFromFile(int fd, bool mobileFraming, std::string &error)
{
    // The reader waits in poll() together with the wake descriptor, so the
    // descriptor itself is switched to non-blocking reads and writes.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = std::string("fcntl: ") + std::strerror(errno);
        return nullptr;
    }
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<NativeTun>(new NativeTun(fd, wakeFd, mobileFraming));
}

NativeTun::NativeTun(int fd, int wakeFd, bool mobile) : m_fd(fd), m_wakeFd(wakeFd), m_mobile(mobile) {}

NativeTun::~NativeTun()
{
    closeDescriptor();
    ::close(m_wakeFd);
}

void NativeTun::close()
{
    m_closed = true;
    const std::uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof one) < 0) {
        // the counter cannot overflow with one write per close
    }
}

void NativeTun::closeDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool NativeTun::waitFor(short events)
{
    pollfd fds[2] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        if (m_closed)
            return false;
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN) || m_closed)
            return false;
        return true;
    }
}

long NativeTun::Read(std::uint8_t *buffer, std::size_t size, std::size_t offset, std::string &error, bool wait)
{
    if (offset < kHeader || offset > size) {
        error = "invalid offset";
        return -1;
    }
    std::uint8_t *start = m_mobile ? buffer + offset - kHeader : buffer + offset;
    const std::size_t room = size - (start - buffer);
    for (;;) {
        if (m_closed) {
            error = "closed";
            return -1;
        }
        const ssize_t n = ::read(m_fd, start, room);
        if (n >= 0) {
            if (!m_mobile)
                return n;
            return n < static_cast<ssize_t>(kHeader) ? 0 : n - static_cast<ssize_t>(kHeader);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            error = std::strerror(errno);
            return -1;
        }
        if (!wait)
            return kWouldBlock;
        if (!waitFor(POLLIN)) {
            error = "closed";
            return -1;
        }
    }
}

long NativeTun::Write(std::uint8_t *buffer, std::size_t end, std::size_t offset, std::string &error)
{
    if (offset < kHeader || offset > end) {
        error = "invalid offset";
        return -1;
    }
    std::uint8_t *start = buffer + offset;
    if (m_mobile) {
        start -= kHeader;
        start[0] = start[1] = start[2] = 0;
        start[3] = (offset < end && (buffer[offset] >> 4) == 6) ? kFamilyIPv6 : kFamilyIPv4;
    }
    const std::size_t length = buffer + end - start;
    for (;;) {
        if (m_closed) {
            error = "closed";
            return -1;
        }
        const ssize_t n = ::write(m_fd, start, length);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            error = std::strerror(errno);
            return -1;
        }
        if (!waitFor(POLLOUT)) {
            error = "closed";
            return -1;
        }
    }
}

} // namespace tunnel
