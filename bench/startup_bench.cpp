// startup_bench: starts the real client (Velto) against the fake service with
// the demo data and reports, per run and as the median of the runs:
//   - the time from the process start to the main window shown,
//   - the time from the process start to the last start-up request answered
//     (failover test, user information, configuration, game files, version
//     check, install report: the moment the service answered the last one),
//   - the peak memory (the kernel's high-water mark of its resident set, VmHWM,
//     read just before it is asked to quit) of the client.
// Every run starts from an empty home folder, as a first start does. Each run
// also starts a bare Qt window of the client's size (startup_bare), just
// before the client, so the client is measured against what Qt itself takes
// on this machine at that moment: the goal is a window within 1.5 times the
// bare one's time and a peak under 50 MB. A third window, the bare one with a
// single label of the client's text in the client's font, shows what any
// window with text pays on top of the bare one (fontconfig's set-up, the
// font's first load); the client is reported against it too.
//
//   startup_bench [--runs N] [--platform offscreen|xcb]
//
// With STARTUP_BENCH_VERBOSE set, every start-up milestone the client traces
// is shown with the time it arrived.

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DemoAccount.h"
#include "DemoGames.h"
#include "DemoStartup.h"
#include "DeploymentSettings.h"
#include "FakeService.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

const std::vector<std::string> kStartUpPaths = {"mac/config/testconnect", "mac/member/getServerTime",
                                                "mac/Config/GetConfig",   "mac/game/GetGameFiles",
                                                "mac/version/update",     "mac/channel/install"};

constexpr double kWindowBudgetMs = 300.0;
constexpr double kMemoryBudgetMb = 150.0;
constexpr double kWindowGoalRatio = 1.5; // against the bare window
constexpr double kMemoryGoalMb = 50.0;
// The label window's text and font: the client's window title, in the font
// family the client shows its Chinese text in.
const std::vector<std::string> kLabelArgs = {"--label", "Velto 加速器", "--family", "Noto Sans CJK SC"};

struct RunResult
{
    double windowMs = -1;
    double lastRequestMs = -1;
    double peakMb = -1;
    bool exitedCleanly = false;
};

// The child's own peak resident set (VmHWM), in MB, or -1. Not wait4's
// ru_maxrss: after a spawn (vfork) the kernel folds the spawning process's
// resident set into the child's, so a small program would report the
// bench's own size.
double peakResidentMb(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *status = std::fopen(path.c_str(), "r");
    if (!status)
        return -1;
    double mb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        long kb = 0;
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
            mb = double(kb) / 1024.0;
            break;
        }
    }
    std::fclose(status);
    return mb;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::vector<std::string> childEnvironment(const std::string &home, const std::string &settings,
                                          const std::string &platform)
{
    const std::vector<std::pair<std::string, std::string>> ours = {
        {"QT_QPA_PLATFORM", platform},
        {"VELTO_SETTINGS", settings},
        {"VELTO_STARTUP_TRACE", "1"},
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_RUNTIME_DIR", home + "/run"},
        {"VELTO_INSTALL_ROOT", home + "/root"},
    };
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "DBUS_SESSION_BUS_ADDRESS";
        for (const auto &[key, value] : ours)
            replaced = replaced || key == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &[key, value] : ours)
        env.push_back(key + "=" + value);
    return env;
}

// Runs program (the client, or a bare window when service is null) with args.
RunResult runOnce(const char *programPath, FakeService *service, const std::string &settings, const std::string &home,
                  const std::string &platform, const std::vector<std::string> &args = {})
{
    RunResult result;
    if (service)
        service->clearRequests();
    ::mkdir((home + "/run").c_str(), 0700);

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    const std::vector<std::string> env = childEnvironment(home, settings, platform);
    std::vector<char *> envp;
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    std::string programText(programPath);
    char *program = programText.data();
    std::vector<std::string> argText = args;
    std::vector<char *> argv = {program};
    for (std::string &arg : argText)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const Wall::time_point wallStart = Wall::now();
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "startup_bench: cannot start %s: %s\n", program, std::strerror(spawned));
        ::close(errPipe[0]);
        return result;
    }

    // The client's trace lines arrive on its standard error.
    std::atomic<double> windowMs{-1};
    static const bool verbose = qEnvironmentVariableIsSet("STARTUP_BENCH_VERBOSE");
    std::thread reader([&] {
        std::string pending;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(errPipe[0], buffer, sizeof buffer)) > 0) {
            pending.append(buffer, size_t(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (verbose && line.rfind("velto-trace ", 0) == 0)
                    std::fprintf(stderr, "  %s (at %.1f ms)\n", line.c_str(), msBetween(start, Clock::now()));
                if (line.rfind("velto-trace window-shown", 0) == 0 && windowMs.load() < 0)
                    windowMs = msBetween(start, Clock::now());
            }
        }
        ::close(errPipe[0]);
    });

    // The last start-up request, as the service saw it.
    const Clock::time_point deadline = start + std::chrono::seconds(30);
    while (!service && Clock::now() < deadline && windowMs.load() < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (service && Clock::now() < deadline) {
        Wall::time_point last = wallStart;
        bool all = true;
        for (const std::string &path : kStartUpPaths) {
            const auto requests = service->requests(path);
            if (requests.empty()) {
                all = false;
                break;
            }
            last = std::max(last, requests.front().time);
        }
        if (all) {
            result.lastRequestMs = std::chrono::duration<double, std::milli>(last - wallStart).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A moment for what follows the requests (area latencies, game archives).
    std::this_thread::sleep_for(std::chrono::seconds(1));

    result.peakMb = peakResidentMb(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    reader.join();
    result.windowMs = windowMs.load();
    result.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    std::string platform = "offscreen";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--platform" && i + 1 < argc)
            platform = argv[++i];
        else {
            std::fprintf(stderr, "usage: startup_bench [--runs N] [--platform offscreen|xcb]\n");
            return 2;
        }
    }

    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const char zipPassword[] = "startup-bench-zip";
    DeploymentSettings::shared().setValues({{"zip_password", zipPassword}});
    FakeService service;
    service.route("mac/config/testconnect", FakeService::Reply::ok({{"api_domain", ""}, {"web_domain", ""}}));
    DemoAccount::install(service);
    installDemoGames(service);
    installDemoStartup(service);
    if (!service.start()) {
        std::fprintf(stderr, "startup_bench: the fake service did not start\n");
        return 1;
    }
    nlohmann::json settings = service.clientSettings();
    settings["zip_password"] = zipPassword;
    const QString settingsPath = folder.path() + QStringLiteral("/deployment.json");
    QSaveFile file(settingsPath);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QByteArray::fromStdString(settings.dump()));
    if (!file.commit())
        return 1;

    std::printf("Velto start-up against the fake service (%s, %d runs, empty home each run)\n", platform.c_str(),
                runs);
    std::printf("%-5s %18s %24s %14s %8s %18s %14s %18s\n", "run", "window shown (ms)", "last request answered (ms)",
                "peak RSS (MB)", "exit", "bare window (ms)", "bare RSS (MB)", "label window (ms)");
    std::vector<double> windows, lasts, peaks, bareWindows, barePeaks, labelWindows;
    for (int run = 1; run <= runs; ++run) {
        const QString home = folder.path() + QStringLiteral("/home-%1").arg(run);
        const QString bareHome = folder.path() + QStringLiteral("/bare-%1").arg(run);
        QDir().mkpath(home);
        QDir().mkpath(bareHome);
        const RunResult bare = runOnce(STARTUP_BARE_PATH, nullptr, settingsPath.toStdString(), bareHome.toStdString(), platform);
        const RunResult label =
            runOnce(STARTUP_BARE_PATH, nullptr, settingsPath.toStdString(), bareHome.toStdString(), platform, kLabelArgs);
        const RunResult r = runOnce(VELTO_APP_PATH, &service, settingsPath.toStdString(), home.toStdString(), platform);
        std::printf("%-5d %18.1f %24.1f %14.1f %8s %18.1f %14.1f %18.1f\n", run, r.windowMs, r.lastRequestMs, r.peakMb,
                    r.exitedCleanly ? "clean" : "FAILED", bare.windowMs, bare.peakMb, label.windowMs);
        windows.push_back(r.windowMs);
        lasts.push_back(r.lastRequestMs);
        peaks.push_back(r.peakMb);
        bareWindows.push_back(bare.windowMs);
        barePeaks.push_back(bare.peakMb);
        labelWindows.push_back(label.windowMs);
    }
    const double window = median(windows);
    const double last = median(lasts);
    const double peak = median(peaks);
    const double bareWindow = median(bareWindows);
    const double labelWindow = median(labelWindows);
    std::printf("median %17.1f %24.1f %14.1f %8s %18.1f %14.1f %18.1f\n", window, last, peak, "", bareWindow,
                median(barePeaks), labelWindow);
    const double ratio = bareWindow > 0 && window >= 0 ? window / bareWindow : -1;
    std::printf("budget: window shown within %.0f ms: %s; peak memory within %.0f MB: %s\n", kWindowBudgetMs,
                window >= 0 && window <= kWindowBudgetMs ? "met" : "NOT met", kMemoryBudgetMb,
                peak >= 0 && peak <= kMemoryBudgetMb ? "met" : "NOT met");
    std::printf("goal: window shown within %.1fx of the bare window (%.2fx): %s; peak memory under %.0f MB: %s\n",
                kWindowGoalRatio, ratio, ratio >= 0 && ratio <= kWindowGoalRatio ? "met" : "NOT met", kMemoryGoalMb,
                peak >= 0 && peak < kMemoryGoalMb ? "met" : "NOT met");
    if (labelWindow > 0 && bareWindow > 0 && window >= 0)
        std::printf("the bare window with one label of text is %.2fx of the bare window; the client is %.2fx of it\n",
                    labelWindow / bareWindow, window / labelWindow);
    service.stop();
    return 0;
}
