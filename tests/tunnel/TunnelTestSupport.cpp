#include "support/ListeningSocket.h"
#include "TunnelTestSupport.h"

#include <arpa/inet.h>
#include <fstream>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "device/SetOperation.h"
#include "service/NetworkInterfaces.h"

extern char **environ;

namespace tunnel {

void TunnelHostTesting::setClock(TunnelHost &host, std::shared_ptr<Clock> clock)
{
    host.m_clock = clock ? std::move(clock) : Clock::system();
}

void TunnelHostTesting::setInterfaceLister(TunnelHost &host, std::shared_ptr<InterfaceLister> interfaces)
{
    host.m_interfaces = interfaces ? std::move(interfaces) : InterfaceLister::system();
}

void TunnelHostTesting::setSharedState(TunnelHost &host, SharedState *shared)
{
    host.m_shared = shared ? shared : &SharedState::process();
}

void TunnelHostTesting::setRelayListenAddress(TunnelHost &host, const std::string &address)
{
    host.m_relayListen = address;
}

} // namespace tunnel

namespace tunnel::test {

std::string base64(const crypto::Key &key)
{
    std::string out(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

crypto::Key keyFromHex(const std::string &text)
{
    crypto::Key key{};
    for (std::size_t i = 0; i < key.size() && 2 * i + 1 < text.size(); ++i)
        key[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return key;
}

std::string hex(crypto::Bytes bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

KeyPair KeyPair::generate()
{
    crypto::init();
    KeyPair pair;
    crypto::newPrivateKey(pair.privateKey);
    pair.publicKey = crypto::x25519Base(pair.privateKey);
    return pair;
}

std::vector<std::uint8_t> ipv4Packet(const std::string &source, const std::string &destination, std::size_t size,
                                     std::uint8_t fill)
{
    std::vector<std::uint8_t> packet(28 + size, fill);
    const std::size_t total = packet.size();
    packet[0] = 0x45;
    packet[1] = 0;
    packet[2] = static_cast<std::uint8_t>(total >> 8);
    packet[3] = static_cast<std::uint8_t>(total);
    packet[4] = packet[5] = packet[6] = packet[7] = 0;
    packet[8] = 64;
    packet[9] = 17;
    packet[10] = packet[11] = 0;
    inet_pton(AF_INET, source.c_str(), &packet[12]);
    inet_pton(AF_INET, destination.c_str(), &packet[16]);
    const std::uint16_t sum = internetSum(packet.data(), 20);
    packet[10] = static_cast<std::uint8_t>(~sum >> 8);
    packet[11] = static_cast<std::uint8_t>(~sum);
    const std::size_t udp = 8 + size;
    packet[20] = 0x30;
    packet[21] = 0x39;
    packet[22] = 0x30;
    packet[23] = 0x39;
    packet[24] = static_cast<std::uint8_t>(udp >> 8);
    packet[25] = static_cast<std::uint8_t>(udp);
    packet[26] = packet[27] = 0;
    return packet;
}

std::uint16_t internetSum(const std::uint8_t *p, std::size_t n, std::uint32_t sum)
{
    for (std::size_t i = 0; i + 1 < n; i += 2)
        sum += std::uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1)
        sum += std::uint32_t(p[n - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

std::vector<std::uint8_t> ipv6Packet(const std::string &source, const std::string &destination, std::size_t size)
{
    std::vector<std::uint8_t> packet(40 + size, 0x5a);
    packet[0] = 0x60;
    packet[1] = packet[2] = packet[3] = 0;
    packet[4] = static_cast<std::uint8_t>(size >> 8);
    packet[5] = static_cast<std::uint8_t>(size);
    packet[6] = 59; // no next header
    packet[7] = 64;
    inet_pton(AF_INET6, source.c_str(), &packet[8]);
    inet_pton(AF_INET6, destination.c_str(), &packet[24]);
    return packet;
}

FakeTun::FakeTun()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
        m_host = fds[0];
        m_device = fds[1];
    }
}

FakeTun::~FakeTun()
{
    if (m_host >= 0)
        ::close(m_host);
    if (m_device >= 0)
        ::close(m_device);
}

std::unique_ptr<NativeTun> FakeTun::take(bool mobileFraming)
{
    std::string error;
    auto tun = NativeTun::CreateTUNFromFile(m_device, mobileFraming, error);
    m_device = -1;
    return tun;
}

void FakeTun::write(const std::vector<std::uint8_t> &packet)
{
    ASSERT_EQ(::write(m_host, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
}

std::vector<std::uint8_t> FakeTun::read(std::chrono::milliseconds timeout)
{
    pollfd fd{m_host, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0)
        return {};
    std::vector<std::uint8_t> packet(4096);
    const ssize_t n = ::read(m_host, packet.data(), packet.size());
    packet.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return packet;
}

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

EnginePair::EnginePair(DeviceOptions serverOptions, DeviceOptions clientOptions)
{
    serverOptions.shared = &serverShared;
    clientOptions.shared = &clientShared;
    server = Device::NewDevice(serverTun.take(), serverOptions);
    client = Device::NewDevice(clientTun.take(), clientOptions);
    EXPECT_EQ(SetOperation(*server, {"own_private=" + base64(serverKeys.privateKey),
                                     "own_public=" + base64(serverKeys.publicKey),
                                     "their_public=" + base64(clientKeys.publicKey), "allowed_ip=0.0.0.0/0"}),
              "");
    UdpAddress local;
    std::string error;
    ParseUDPEndpoint("127.0.0.1:0", local, error);
    EXPECT_TRUE(ListenUDP(*server, local, error)) << error;
    serverPort = server->conn()->localAddress().port();
    EXPECT_EQ(SetOperation(*client, {"own_private=" + base64(clientKeys.privateKey),
                                     "own_public=" + base64(clientKeys.publicKey),
                                     "their_public=" + base64(serverKeys.publicKey),
                                     "endpoint=127.0.0.1:" + std::to_string(serverPort), "allowed_ip=0.0.0.0/0",
                                     "persistent_keepalive_interval=15"}),
              "");
}

EnginePair::~EnginePair()
{
    client->Close();
    server->Close();
}

void EnginePair::start()
{
    server->StartConnection();
    client->StartConnection();
}

Program::~Program()
{
    if (m_pid > 0)
        kill(m_pid, SIGKILL);
    reap();
}

bool Program::start(const std::vector<std::string> &argv, bool withErrors)
{
    reap(); // a program started again begins with fresh output
    m_seen.clear();
    m_lineStart = 0;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_out = pipeFds[0];
    if (rc != 0)
        m_pid = -1;
    return rc == 0;
}

bool Program::readMore(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (m_out < 0 || left.count() <= 0)
        return false;
    pollfd fd {m_out, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    m_seen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool Program::waitForOutput(const std::string &text, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (m_seen.find(text) == std::string::npos) {
        if (!readMore(deadline))
            return false;
    }
    return true;
}

std::string Program::line(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::size_t end;
    while ((end = m_seen.find('\n', m_lineStart)) == std::string::npos) {
        if (!readMore(deadline))
            return {};
    }
    std::string text = m_seen.substr(m_lineStart, end - m_lineStart);
    m_lineStart = end + 1;
    return text;
}

int Program::reap()
{
    int status = 0;
    const bool waited = m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid;
    m_pid = -1;
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Program::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // What it writes on its way out (a closing report) is kept.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readMore(bound)) {
        }
    }
    return reap();
}

int Program::finish()
{
    const auto never = std::chrono::steady_clock::now() + std::chrono::hours(1);
    while (readMore(never)) {
    }
    return reap();
}

std::optional<std::string> withHosts(const std::string &hosts, const std::function<std::string()> &body)
{
    char path[] = "/tmp/velto-hosts-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0)
        return std::nullopt;
    if (::write(file, hosts.data(), hosts.size()) != static_cast<ssize_t>(hosts.size())) {
        ::close(file);
        unlink(path);
        return std::nullopt;
    }
    ::close(file);
    chmod(path, 0644);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        unlink(path);
        return std::nullopt;
    }
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    if (child == 0) {
        ::close(report[0]);
        auto say = [&](const std::string &text) {
            [[maybe_unused]] auto n = ::write(report[1], text.data(), text.size());
            _exit(0);
        };
        const bool root = geteuid() == 0;
        if (unshare(CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0)
            say("\x01");
        if (!root) {
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            say("\x01");
        const std::string answer = body();
        say(answer.empty() ? "ok" : answer);
    }
    ::close(report[1]);
    std::string answer;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(report[0], chunk, sizeof chunk)) > 0)
        answer.append(chunk, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    unlink(path);
    if (child < 0 || answer == "\x01")
        return std::nullopt;
    if (answer.empty())
        return std::string("the child ended without an answer (status ") + std::to_string(status) + ")";
    return answer == "ok" ? std::string() : answer;
}

std::vector<std::string> resolvedAddresses(const std::string &host)
{
    std::vector<std::string> out;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), "1", &hints, &list) != 0)
        return out;
    for (addrinfo *entry = list; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void *address = entry->ai_family == AF_INET
            ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(entry->ai_addr)->sin_addr)
            : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(entry->ai_addr)->sin6_addr);
        inet_ntop(entry->ai_family, address, text, sizeof text);
        out.emplace_back(text);
    }
    freeaddrinfo(list);
    return out;
}

} // namespace tunnel::test
