#include "LatencyProbe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <QFile>

#include "LogManager.h"

namespace {

constexpr size_t kPayloadSize = 16;

int systemSocket(LatencyProbe::SocketKind kind)
{
    const int type = kind == LatencyProbe::SocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
}

uint16_t checksum(const unsigned char *data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (length & 1)
        sum += uint32_t(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString systemPingProgram()
{
    for (const char *path : {"/usr/bin/ping", "/bin/ping"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return QString();
}

// Runs program with arguments (no shell; standard input and error on
// /dev/null, a fixed C-locale environment) and returns what it wrote to its
// standard output. A child still running at the time limit is killed; what it
// wrote until then is returned. Nothing when it cannot be started.
std::optional<QByteArray> runProgram(const QString &program, const QStringList &arguments, int timeLimitMs)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> storage{path};
    for (const QString &a : arguments)
        storage.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char lcAll[] = "LC_ALL=C";
    char pathVar[] = "PATH=/usr/bin:/bin";
    char *envp[] = {lcAll, pathVar, nullptr};

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeLimitMs));
    QByteArray text;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd pfd{out[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(std::max<long long>(1, remaining)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break; // end of output
        if (text.size() < 64 * 1024)
            text.append(buffer, n);
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return text;
}

// The round trip of ping's echo reply line: the text after "time=" read by
// its leading number (0 when it has none); nothing without such a line or
// for output that is not UTF-8.
std::optional<double> replyTime(const QByteArray &output)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(output);
    if (decoder.hasError())
        return std::nullopt;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QStringLiteral("time="));
        if (at < 0)
            continue;
        const QByteArray value = line.mid(at + 5).toLatin1();
        char *end = nullptr;
        const double ms = std::strtod(value.constData(), &end);
        return end == value.constData() || !std::isfinite(ms) || ms < 0 ? 0.0 : ms;
    }
    return std::nullopt;
}

std::optional<double> measureWithPingTool(const QString &ip, const LatencyProbe::Options &options)
{
    const QString program = options.pingProgram.isEmpty() ? systemPingProgram() : options.pingProgram;
    if (program.isEmpty())
        return std::nullopt;
    // One echo request, numeric output; the address (a checked IPv4 literal)
    // is its own argument.
    const std::optional<QByteArray> output =
        runProgram(program, {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                             QStringLiteral("1"), ip},
                   options.timeLimitMs);
    if (!output)
        return std::nullopt;
    const std::optional<double> ms = replyTime(*output);
    if (!ms || *ms == 0.0)
        return std::nullopt;
    return ms;
}

} // namespace

bool LatencyProbe::canProbe()
{
    for (SocketKind kind : {SocketKind::Datagram, SocketKind::Raw}) {
        Descriptor fd(systemSocket(kind));
        if (fd.get() >= 0)
            return true;
    }
    return false;
}

std::optional<double> LatencyProbe::measure(const QString &ip)
{
    return measure(ip, Options{});
}

std::optional<double> LatencyProbe::measure(const QString &ip, const Options &options)
{
    // Only a dotted IPv4 literal: nothing from the service is ever resolved or
    // handed to a program.
    if (ip.isEmpty() || ip.size() > 15 || ip.contains(QChar(0)))
        return std::nullopt;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.toLatin1().constData(), &target.sin_addr) != 1)
        return std::nullopt;

    const auto open = options.openSocket ? options.openSocket : systemSocket;
    SocketKind kind = SocketKind::Datagram;
    int raw = open(kind);
    if (raw < 0) {
        kind = SocketKind::Raw;
        raw = open(kind);
    }
    if (raw < 0)
        return measureWithPingTool(ip, options);
    Descriptor fd(raw);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);

    static thread_local std::mt19937 random{std::random_device{}()};
    const uint16_t identifier = uint16_t(random());
    const uint16_t sequence = uint16_t(random());
    unsigned char token[kPayloadSize];
    for (unsigned char &b : token)
        b = static_cast<unsigned char>(random());

    unsigned char packet[8 + kPayloadSize] = {};
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = uint8_t(identifier >> 8);
    packet[5] = uint8_t(identifier);
    packet[6] = uint8_t(sequence >> 8);
    packet[7] = uint8_t(sequence);
    std::memcpy(packet + 8, token, kPayloadSize);
    const uint16_t sum = checksum(packet, sizeof packet);
    packet[2] = uint8_t(sum >> 8);
    packet[3] = uint8_t(sum);

    using Clock = std::chrono::steady_clock;
    const auto sent = Clock::now();
    const auto deadline = sent + std::chrono::milliseconds(std::max(0, options.timeLimitMs));
    if (::sendto(fd.get(), packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&target), sizeof target) < 0)
        return std::nullopt;

    unsigned char buffer[1500];
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd pfd{fd.get(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(std::max<long long>(1, remaining)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        const auto received = Clock::now();
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return std::nullopt;
        }
        size_t offset = 0;
        if (kind == SocketKind::Raw) {
            // A raw socket hands over the IP header and sees every ICMP message.
            if (n < 20)
                continue;
            offset = size_t(buffer[0] & 0x0F) * 4;
            if (from.sin_addr.s_addr != target.sin_addr.s_addr)
                continue;
        }
        if (size_t(n) < offset + 8 + kPayloadSize)
            continue;
        const unsigned char *icmp = buffer + offset;
        if (icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0)
            continue;
        const uint16_t replySequence = uint16_t(icmp[6] << 8 | icmp[7]);
        if (replySequence != sequence || std::memcmp(icmp + 8, token, kPayloadSize) != 0)
            continue;
        // The kernel picks the identifier of a datagram socket; a raw one keeps ours.
        if (kind == SocketKind::Raw && uint16_t(icmp[4] << 8 | icmp[5]) != identifier)
            continue;
        return std::chrono::duration<double, std::milli>(received - sent).count();
    }
}

int LatencyProbe::latencyValue(std::optional<double> milliseconds)
{
    if (!milliseconds || *milliseconds == 0.0)
        return kNoAnswer;
    char text[64];
    std::snprintf(text, sizeof text, "%0.f", *milliseconds);
    return std::atoi(text);
}

int pingLatency(const QString &ip)
{
    const std::optional<double> measured = LatencyProbe::measure(ip);
    logInfo({QStringLiteral("ip:") + ip, measured.value_or(0.0)});
    return LatencyProbe::latencyValue(measured);
}
