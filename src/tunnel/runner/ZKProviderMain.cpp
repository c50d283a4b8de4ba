// ZKProvider: runs the tunnel core for ZKHelper, as root.
//
//   ZKProvider start -d <runtime folder>/zk.conf
//       Reads the configuration ZKHelper wrote, creates the TUN interface,
//       initialises the tunnel, refuses router advertisements on the
//       interface, gives it the engine's MTU, the address the
//       configuration's allow_ip names (when it names one) and its link, and
//       returns once it runs (0), or prints the
//       fault and returns 1. The tunnel keeps running in a child process
//       until `stop`, a termination, interrupt or hang-up signal, or the end
//       of the service time. Registration gives up on its own after 10 s;
//       registration and initialisation together have one deadline (25 s);
//       the tunnel process records itself only when this process, still
//       within it, lets it, and is ended otherwise. Started
//       as the leader of a session of its own (as ZKHelper starts it), the
//       tunnel process stays in that process group, so whoever ends the
//       group ends both.
//   ZKProvider stop <interface> [-d <runtime folder>]
//       Ends the runner that `start` recorded for that interface, and only
//       that one.
//
// Everything read is checked: the configuration file and its folder must
// belong to root and be private (folder 0700, file 0600, no links), the
// configuration is a JSON object of known keys with typed, range-checked
// values, and the log is the file "tunnel.log" directly in the runtime
// folder, bounded in size. Nothing in it names a program. The address
// allow_ip names keeps to the helper's rule of every tunnel's address
// (AddressRule), checked again just before the interface gets it.
#include "AddressRule.h"
#include "TunnelHost.h"
#include "logger/Wlogger.h"
#include "common/ProtocolConstants.h"
#include "tun/InterfaceSetup.h"
#include "tun/NativeTun.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <chrono>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VELTO_RUNTIME_DIR
#define VELTO_RUNTIME_DIR "/run/velto"
#endif

using namespace tunnel;

namespace {

constexpr std::size_t kMaxConfigBytes = 16 * 1024;
const char *kRecordName = "zkprovider.pid";
const char *kLogName = "tunnel.log";
// The log's size bound: it starts over from empty when full.
constexpr std::size_t kMaxLogBytes = 1024 * 1024;
// Registration with the service (which gives up after 10 s of its own), the
// relay's first dial and the tunnel's set-up together (ZKHelper waits 30 s
// for the whole start).
constexpr int kStartDeadlineMs = 25000;
// What is kept of the tunnel process's answer (a fault text may carry
// what a server sent).
constexpr std::size_t kMaxAnswerBytes = 1024;

int fail(const std::string &text)
{
    std::fprintf(stderr, "ZKProvider: %s\n", text.c_str());
    return 1;
}

bool privateEntry(const std::string &path, bool folder, std::string &why)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        why = path + ": not a " + (folder ? "folder" : "plain file");
        return false;
    }
    if (info.st_uid != geteuid() || (info.st_mode & 077)) {
        why = path + ": not private to the runner's user";
        return false;
    }
    return true;
}

bool readPrivate(const std::string &path, std::string &out, std::string &why)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<std::size_t>(n));
        if (out.size() > kMaxConfigBytes) {
            close(fd);
            why = path + ": too large";
            return false;
        }
    }
    close(fd);
    return n == 0;
}

// The runner's keys: the tunnel configuration's, and the interface name.
bool checkConfig(const nlohmann::json &json, const std::string &folder, std::string &tunName,
                 InterfaceAddress &address, std::string &why)
{
    static const std::set<std::string> known{"own_private", "own_public", "their_public", "endpoint", "allow_ip",
                                             "log_path", "is_iOS", "device_type", "interval_time", "ts", "sign",
                                             "is_add", "flow_status", "tun_name"};
    if (!json.is_object()) {
        why = "configuration is not a JSON object";
        return false;
    }
    for (auto it = json.begin(); it != json.end(); ++it)
        if (!known.count(it.key())) {
            why = "unknown configuration key " + it.key();
            return false;
        }
    if (json.contains("log_path")) {
        if (!json["log_path"].is_string()) {
            why = "log_path is not a text";
            return false;
        }
        // One log per runtime folder, always the same file: never one of
        // the helper's own files there (records, configuration, units), and
        // never a new file for every start.
        if (json["log_path"].get<std::string>() != folder + "/" + kLogName) {
            why = "log_path must name a file: " + folder + "/" + kLogName;
            return false;
        }
    } else {
        why = "log_path missing";
        return false;
    }
    // The runner's interface carries bare packets, not the mobile framing.
    if (json.contains("is_iOS") && json["is_iOS"] == 1) {
        why = "is_iOS 1 is not supported by this runner";
        return false;
    }
    if (json.contains("allow_ip")) {
        if (!json["allow_ip"].is_string() || !parseInterfaceAddress(json["allow_ip"].get<std::string>(), address)) {
            why = "allow_ip must be an IPv4 address with an optional prefix length";
            return false;
        }
    }
    tunName = "utun";
    if (json.contains("tun_name")) {
        if (!json["tun_name"].is_string()) {
            why = "tun_name is not a text";
            return false;
        }
        tunName = json["tun_name"].get<std::string>();
        std::string digits = tunName.size() > 4 ? tunName.substr(4) : "";
        if (tunName.rfind("utun", 0) != 0 || digits.size() > 4
            || digits.find_first_not_of("0123456789") != std::string::npos) {
            why = "tun_name must be utun followed by up to four digits";
            return false;
        }
    }
    return true;
}

std::string startTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return "";
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 3 && (field == "Z" || field == "X"))
            return ""; // ended, not yet reaped by whoever adopted it
    }
    return field; // field 22: start time since boot
}

std::string exePath(pid_t pid)
{
    char buffer[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

class NoCallback : public TunnelCallback
{
public:
    void CallDownFlow(std::int64_t) override {}
    void CallFd(int fd) override { ::close(fd); }
    void CallStatus(int) override {}
    void CallUpFlow(std::int64_t) override {}
};

int start(const std::string &configPath)
{
    auto slash = configPath.rfind('/');
    if (configPath.empty() || configPath[0] != '/' || slash == std::string::npos || slash == 0)
        return fail("configuration path must be absolute");
    std::string folder = configPath.substr(0, slash);
    std::string why;
    if (!privateEntry(folder, true, why) || !privateEntry(configPath, false, why))
        return fail(why);
    std::string text;
    if (!readPrivate(configPath, text, why))
        return fail(why);
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    std::string tunName;
    InterfaceAddress address;
    if (json.is_discarded() || !checkConfig(json, folder, tunName, address, why))
        return fail(why.empty() ? "configuration is not JSON" : why);

    // report: the tunnel process's answers; go: this process's go-ahead.
    int report[2];
    int go[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    const bool ownGroup = getpgrp() == getpid();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
    pid_t child = fork();
    if (child < 0)
        return fail(std::string("fork: ") + std::strerror(errno));
    if (child > 0) {
        close(report[1]);
        close(go[0]);
        // Reads the next answer (up to end of input or a line feed) within
        // the deadline; keeps at most kMaxAnswerBytes of it.
        auto next = [&](std::string &answer) {
            answer.clear();
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                pollfd in{report[0], POLLIN, 0};
                const int ready = poll(&in, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0)
                    return false;
                char c;
                const ssize_t n = read(report[0], &c, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || c == '\n')
                    return true;
                if (answer.size() < kMaxAnswerBytes)
                    answer += c;
            }
        };
        auto end = [&](const std::string &why) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return fail(why);
        };
        std::string answer;
        if (!next(answer))
            return end("the tunnel did not start within " + std::to_string(kStartDeadlineMs / 1000) + " s");
        if (answer != "ready")
            return end(answer.empty() ? "tunnel ended before it ran" : answer);
        // Still within the deadline: the tunnel process may record itself.
        if (write(go[1], "g", 1) != 1)
            return end("tunnel ended before it ran");
        close(go[1]);
        if (!next(answer))
            return end("the tunnel did not start within " + std::to_string(kStartDeadlineMs / 1000) + " s");
        if (answer == "ok")
            return 0;
        return end(answer.empty() ? "tunnel ended before it ran" : answer);
    }

    // The tunnel process. Under ZKHelper (a session of this runner's own) it
    // stays in the runner's process group; started from a shell it leaves
    // the shell's job.
    close(report[0]);
    close(go[1]);
    if (!ownGroup)
        setsid();
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        // The tunnel logs to its log file; it must not keep the streams of
        // whoever started the runner (ZKHelper reads them to their end).
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
    }
    auto answer = [&](std::string message) {
        if (message.size() > kMaxAnswerBytes)
            message.resize(kMaxAnswerBytes);
        for (char &c : message) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        message += '\n';
        [[maybe_unused]] auto written = write(report[1], message.data(), message.size());
    };
    std::string actualName;
    int tun = tunnel::NativeTun::CreateTun(tunName, why, &actualName);
    if (tun < 0) {
        answer(why);
        _exit(1);
    }
    tunnel::Wlogger::setMaxBytes(kMaxLogBytes);
    std::string error = TunnelHost::process().Init(tun, text);
    if (!error.empty()) {
        answer(error);
        _exit(1);
    }
    // The address keeps to the rule of every tunnel's address (ZKHelper
    // checked it before it wrote the configuration; the machine may have
    // changed since).
    if (address.given) {
        const auto machine = addressrule::AddressRule::readMachine(
            addressrule::AddressRule::resolverFiles("/etc/resolv.conf"), &why);
        if (!machine) {
            answer(why);
            _exit(1);
        }
        const std::string problem = addressrule::AddressRule::problem(
            addressrule::IpNet::v4(ntohl(address.address.s_addr), address.prefix), false, *machine, actualName,
            addressrule::AddressRule::helperDnsServers());
        if (!problem.empty()) {
            answer("allow_ip names " + problem);
            _exit(1);
        }
    }
    // Before the link comes up: no router advertisement of the peer's may
    // route the machine's IPv6 traffic into the tunnel or give it an address.
    if (!addressrule::AddressRule::refuseRouterAdvertisements(actualName, &why)) {
        answer(why);
        _exit(1);
    }
    if (!configureInterface(actualName, address, TunnelMtu, why)) {
        answer(why);
        _exit(1);
    }
    answer("ready");
    // Recorded only on the go-ahead: a start that ran out of time (the
    // runner killed, the pipe closed unanswered) records nothing.
    char goAhead = 0;
    ssize_t got;
    do {
        got = read(go[0], &goAhead, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1 || goAhead != 'g')
        _exit(1);
    close(go[0]);
    std::string record = folder + "/" + kRecordName;
    std::string temporary = record + ".new";
    {
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        std::string line = std::to_string(getpid()) + " " + startTime(getpid()) + " " + actualName + "\n";
        if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fsync(fd) != 0
            || rename(temporary.c_str(), record.c_str()) != 0) {
            answer("cannot write " + record);
            _exit(1);
        }
        close(fd);
    }
    answer("ok");
    close(report[1]);
    NoCallback callback;
    TunnelHost::process().Start(callback);
    // Remove the record only while it is still ours.
    std::string current;
    std::ifstream(record) >> current;
    if (current == std::to_string(getpid()))
        unlink(record.c_str());
    _exit(0);
}

int stop(const std::string &interface, const std::string &folder)
{
    std::string why;
    if (!privateEntry(folder, true, why))
        return fail(why);
    std::string record = folder + "/" + kRecordName;
    if (!privateEntry(record, false, why))
        return 0; // nothing recorded: nothing of ours runs
    std::string text;
    if (!readPrivate(record, text, why))
        return fail(why);
    std::istringstream in(text);
    long pid = 0;
    std::string started, name;
    if (!(in >> pid >> started >> name) || pid <= 1)
        return fail("record unreadable");
    if (name != interface)
        return 0; // another interface's runner, or none of this name
    if (startTime(static_cast<pid_t>(pid)) != started || exePath(static_cast<pid_t>(pid)) != exePath(getpid())) {
        unlink(record.c_str()); // the recorded runner is gone; the number now names another process
        return 0;
    }
    kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 200 && startTime(static_cast<pid_t>(pid)) == started; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (startTime(static_cast<pid_t>(pid)) == started)
        kill(static_cast<pid_t>(pid), SIGKILL);
    unlink(record.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "start" && args[1] == "-d")
        return start(args[2]);
    if (args.size() == 2 && args[0] == "stop")
        return stop(args[1], VELTO_RUNTIME_DIR);
    if (args.size() == 4 && args[0] == "stop" && args[2] == "-d")
        return stop(args[1], args[3]);
    return fail("usage: ZKProvider start -d <runtime folder>/zk.conf | ZKProvider stop <interface> [-d <folder>]");
}
