// A stand-in for OpenVPN in the helper's root tests, installed where the
// helper built for test paths looks for its runner. Like OpenVPN it opens a
// TUN device and holds it, prints "TUN/TAP device <name> opened", writes the
// --writepid file once past its configuration, and ends on SIGTERM. A
// configuration holding the line "# refuse" is refused (exit 1 before the pid
// file). A "dev tun<n>" line names the device, and a --dev argument
// after the configuration overrides it, as with OpenVPN. Like OpenVPN with the
// address a server pushes, it gives a device that has no IPv4 address one:
// "# ifconfig A/P" (default 10.9.0.6/24) or "# ifconfig A peer B" (point to
// point), and "# ifconfig6 X/P" an IPv6 address too; on SIGUSR1 (a
// reconnect) it takes "# reconnect-ifconfig A/P" and "# reconnect-ifconfig6
// X/P" instead. "# exit-after-pid" ends it right after its pid file, before the
// tunnel opens (as OpenVPN does with an MTU its device cannot have);
// "# unaddressed" holds the device without an address (a tunnel that never
// opens). It also prints what it started with: ids, arguments, working folder,
// nice value, ignored and blocked signals, open-file limit and CPU affinity.
// Once its tunnel is open it waits for events in poll, as OpenVPN does.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

namespace {
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_restart = 0;
void onTerm(int) { g_stop = 1; }
void onUsr1(int) { g_restart = 1; }

// The value of the first "# <key> " line of the configuration, or "".
std::string option(const std::string &config, const std::string &key)
{
    std::istringstream lines(config);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# " + key + " ", 0) == 0)
            return line.substr(key.size() + 3);
    }
    return {};
}

// Runs /bin/ip with the arguments and waits for it.
bool runIp(const std::vector<std::string> &args)
{
    std::vector<char *> argv{const_cast<char *>("/bin/ip")};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execv("/bin/ip", argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives dev an address when it has none (in one step, with its prefix or
// peer, as OpenVPN does); prints it as OpenVPN does.
void address(const char *dev, const std::string &config)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq probe{};
    std::strncpy(probe.ifr_name, dev, IFNAMSIZ - 1);
    const bool has = s >= 0 && ioctl(s, SIOCGIFADDR, &probe) == 0;
    if (s >= 0)
        close(s);
    if (has)
        return;
    std::string wanted = "10.9.0.6/24";
    std::istringstream lines(config);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# ifconfig ", 0) == 0)
            wanted = line.substr(11);
    }
    const std::size_t peerAt = wanted.find(" peer ");
    if (peerAt != std::string::npos) {
        const std::string local = wanted.substr(0, peerAt);
        const std::string peer = wanted.substr(peerAt + 6);
        runIp({"addr", "add", local, "peer", peer, "dev", dev});
        std::printf("net_addr_ptp_v4_add: %s peer %s dev %s\n", local.c_str(), peer.c_str(), dev);
    } else {
        runIp({"addr", "add", wanted, "dev", dev});
        std::printf("net_addr_v4_add: %s dev %s\n", wanted.c_str(), dev);
    }
    runIp({"link", "set", "dev", dev, "up"});
}

std::string statusField(const char *name)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) == 0)
            return line.substr(std::strlen(name));
    }
    return {};
}
} // namespace

int main(int argc, char **argv)
{
    std::string config, pidFile, args, dev;
    for (int i = 1; i < argc; ++i) {
        args += std::string(i > 1 ? " " : "") + argv[i];
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc)
            config = argv[i + 1];
        if (std::strcmp(argv[i], "--writepid") == 0 && i + 1 < argc)
            pidFile = argv[i + 1];
        if (std::strcmp(argv[i], "--dev") == 0 && i + 1 < argc && std::strlen(argv[i + 1]) < IFNAMSIZ)
            dev = argv[i + 1];
    }
    char cwd[512] = {};
    (void)!getcwd(cwd, sizeof cwd - 1);
    rlimit nofile{};
    getrlimit(RLIMIT_NOFILE, &nofile);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    std::printf("runner uid=%d euid=%d args: %s\n", static_cast<int>(getuid()), static_cast<int>(geteuid()), args.c_str());
    std::printf("runner cwd=%s nice=%d nofile=%llu cpus=%d sigign=%s sigblk=%s\n", cwd, nice,
                static_cast<unsigned long long>(nofile.rlim_cur), CPU_COUNT(&cpus), statusField("SigIgn:\t").c_str(),
                statusField("SigBlk:\t").c_str());
    std::ifstream in(config);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.is_open() || text.str().find("# refuse\n") != std::string::npos) {
        std::printf("Options error: refused\n");
        std::fflush(stdout);
        return 1;
    }
    const int tun = open("/dev/net/tun", O_RDWR);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // A device named by a "dev" line with a number is taken as it is (as
    // OpenVPN does: an existing persistent device of that name is attached).
    std::strcpy(request.ifr_name, "vhtun%d");
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("dev tun", 0) == 0 && line.size() > 7 && line.size() < IFNAMSIZ + 4)
            std::strcpy(request.ifr_name, line.substr(4).c_str());
    }
    // A --dev on the command line, after the configuration, wins.
    if (!dev.empty())
        std::strcpy(request.ifr_name, dev.c_str());
    if (tun < 0 || ioctl(tun, TUNSETIFF, &request) != 0) {
        std::printf("cannot open a TUN device\n");
        std::fflush(stdout);
        return 1;
    }
    std::signal(SIGTERM, onTerm);
    if (!pidFile.empty()) {
        std::ofstream pid(pidFile);
        pid << getpid() << "\n";
    }
    if (text.str().find("# exit-after-pid\n") != std::string::npos) {
        std::printf("exiting right after the pid file\n");
        std::fflush(stdout);
        return 1;
    }
    std::printf("TUN/TAP device %s opened\n", request.ifr_name);
    std::fflush(stdout);
    // "# unaddressed": the server never gives the tunnel its address.
    if (text.str().find("# unaddressed\n") == std::string::npos)
        address(request.ifr_name, text.str());
    // An IPv6 address as a server pushes one (ifconfig-ipv6).
    const std::string v6 = option(text.str(), "ifconfig6");
    if (!v6.empty()) {
        runIp({"-6", "addr", "add", v6, "dev", request.ifr_name, "nodad"});
        std::printf("net_addr_v6_add: %s dev %s\n", v6.c_str(), request.ifr_name);
    }
    std::printf("Initialization Sequence Completed\n");
    std::fflush(stdout);
    // SIGUSR1: a reconnect, after which the server pushes the address of a
    // "# reconnect-ifconfig A/P" line (and "# reconnect-ifconfig6 X/P").
    std::signal(SIGUSR1, onUsr1);
    while (!g_stop) {
        // Waits for events as OpenVPN does (in poll), so that the helper
        // sees it is done with its routes.
        poll(nullptr, 0, -1);
        if (g_restart && !g_stop) {
            g_restart = 0;
            const std::string again = option(text.str(), "reconnect-ifconfig");
            const std::string again6 = option(text.str(), "reconnect-ifconfig6");
            std::printf("SIGUSR1[soft,ping-restart] received, process restarting\n");
            if (!again.empty()) {
                runIp({"-4", "addr", "flush", "dev", request.ifr_name});
                runIp({"addr", "add", again, "dev", request.ifr_name});
                std::printf("net_addr_v4_add: %s dev %s\n", again.c_str(), request.ifr_name);
            }
            if (!again6.empty()) {
                runIp({"-6", "addr", "add", again6, "dev", request.ifr_name, "nodad"});
                std::printf("net_addr_v6_add: %s dev %s\n", again6.c_str(), request.ifr_name);
            }
            std::printf("Initialization Sequence Completed\n");
            std::fflush(stdout);
        }
    }
    std::printf("runner got TERM\n");
    std::fflush(stdout);
    return 0;
}
