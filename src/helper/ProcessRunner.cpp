#include "ProcessRunner.h"

#include "ProcessHygiene.h"
#include "TextLines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zkhelper {

std::string CommandResult::failureText() const
{
    if (!started)
        return startError;
    for (const std::string &line : errors) {
        if (!line.empty())
            return line;
    }
    return "exit status " + std::to_string(exitCode);
}

namespace {

constexpr int kInherit = -1;
constexpr int kDevNull = -2;

struct StreamPlan
{
    int in = kDevNull;
    int out = kInherit;
    int err = kInherit;
};

// Starts path with args; returns 0 and the pid, or an errno value. The
// child is made with fork (the helper is never held up by it, whatever
// happens to the child before its exec) and leaves the helper's session
// first thing: it leads a session and process group of its own, so nothing
// meant for the caller's terminal or process group (^Z, ^C, a hang-up) ever
// reaches it, even when the helper itself could not leave the caller's
// session. Until then it keeps the helper's dispositions, in which the
// job-control signals are ignored whenever the helper shares a session.
int spawnChild(const std::string &path, const std::vector<std::string> &args, const StreamPlan &plan, pid_t *pid)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<char *> envp;
    for (const std::string &e : ProcessRunner::childEnvironment())
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    // The exec's failure comes back on a pipe that the exec itself closes.
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return err;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        ProcessHygiene::resetExecutionState();
        const auto fail = [&](int err) {
            (void)!write(report[1], &err, sizeof err);
            _exit(127);
        };
        // Standard streams first into free descriptors above the highest one
        // in use, so one dup2 cannot overwrite another's source.
        const int sources[3] = {plan.in, plan.out, plan.err};
        int moved[3] = {kInherit, kInherit, kInherit};
        for (int target = 0; target < 3; ++target) {
            const int source = sources[target];
            if (source == kInherit)
                continue;
            int fd = -1;
            if (source == kDevNull)
                fd = open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            else
                fd = fcntl(source, F_DUPFD, 10);
            if (fd < 0)
                fail(errno);
            moved[target] = fd;
        }
        for (int target = 0; target < 3; ++target) {
            if (moved[target] != kInherit && dup2(moved[target], target) < 0)
                fail(errno);
        }
        // Every other descriptor but the report pipe (closed by the exec).
        if (report[1] > 3)
            close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
        close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        if (report[1] < 3) {
            // Cannot be: 0-2 are open in the helper.
            fail(EBADF);
        }
        execve(path.c_str(), argv.data(), envp.data());
        fail(errno);
    }
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return err != 0 ? err : ENOEXEC;
    }
    *pid = child;
    return 0;
}

int waitForExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string startErrorText(const std::string &path, int err)
{
    return "cannot start " + path + ": " + std::strerror(err);
}

void closeFd(int &fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Reads the given pipes to their ends at the same time; false when the
// deadline (if any) passed first, with the pipes then closed unread.
bool drain(int fds[], std::string *sinks[], int count,
           std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
{
    char buffer[65536];
    for (;;) {
        pollfd pfds[2];
        int map[2];
        int n = 0;
        for (int i = 0; i < count; ++i) {
            if (fds[i] >= 0) {
                pfds[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        }
        if (n == 0)
            return true;
        int waitMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            waitMs = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
        const int ready = poll(pfds, n, waitMs);
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            for (int i = 0; i < count; ++i)
                closeFd(fds[i]);
            return ready < 0;
        }
        if (ready < 0)
            continue;
        for (int k = 0; k < n; ++k) {
            if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int i = map[k];
            const ssize_t got = read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                // Read on to the end, so the child is never blocked, but keep
                // only the first part.
                std::string &sink = *sinks[i];
                if (sink.size() < ProcessRunner::kMaxKeptOutput)
                    sink.append(buffer, std::min(static_cast<std::size_t>(got), ProcessRunner::kMaxKeptOutput - sink.size()));
            }
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                closeFd(fds[i]);
        }
    }
}

} // namespace

const std::vector<std::string> &ProcessRunner::childEnvironment()
{
    static const std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    return env;
}

namespace {

std::optional<std::chrono::steady_clock::time_point> g_runDeadline;

// A child leads its own process group (its pid, reserved until it is
// reaped): whatever it started in that group ends with it.
void killGroup(pid_t pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// The earlier of now + bound and the whole run's deadline, if either is set.
std::optional<std::chrono::steady_clock::time_point> deadlineFor(std::optional<std::chrono::milliseconds> bound)
{
    std::optional<std::chrono::steady_clock::time_point> deadline = g_runDeadline;
    if (bound) {
        const auto own = std::chrono::steady_clock::now() + *bound;
        if (!deadline || own < *deadline)
            deadline = own;
    }
    return deadline;
}

CommandResult runCaptured(const std::string &cmd, const std::vector<std::string> &args,
                          std::optional<std::chrono::milliseconds> bound, int input = kDevNull)
{
    // The bound counts from before the child is made.
    const std::optional<std::chrono::steady_clock::time_point> deadline = deadlineFor(bound);
    CommandResult result;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        result.startError = std::string("cannot create a pipe: ") + std::strerror(errno);
        closeFd(outPipe[0]);
        closeFd(outPipe[1]);
        return result;
    }
    StreamPlan plan;
    plan.in = input;
    plan.out = outPipe[1];
    plan.err = errPipe[1];
    pid_t pid = -1;
    const int rc = spawnChild(cmd, args, plan, &pid);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        result.startError = startErrorText(cmd, rc);
        return result;
    }
    result.started = true;
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string *sinks[2] = {&result.rawOutput, &result.rawErrors};
    if (!drain(fds, sinks, 2, deadline)) {
        result.timedOut = true;
        killGroup(pid);
    } else if (deadline) {
        // Both streams ended; something the child started may hold them no
        // longer, but the child itself may still be running.
        int status = 0;
        pid_t done;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < *deadline)
            usleep(2000);
        if (done == 0) {
            result.timedOut = true;
            killGroup(pid);
        } else if (done == pid) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            pid = -1;
        }
    }
    if (pid > 0)
        result.exitCode = waitForExit(pid);
    result.output = TextLines::split(result.rawOutput);
    result.errors = TextLines::split(result.rawErrors);
    return result;
}

} // namespace

CommandResult ProcessRunner::runCommand(const std::string &cmd, const std::vector<std::string> &args)
{
    return runCaptured(cmd, args, std::nullopt);
}

CommandResult ProcessRunner::runBounded(const std::string &cmd, const std::vector<std::string> &args,
                                        std::chrono::milliseconds bound)
{
    return runCaptured(cmd, args, bound);
}

CommandResult ProcessRunner::runWithInput(const std::string &cmd, const std::vector<std::string> &args,
                                          const std::string &input)
{
    CommandResult result;
    int fd = memfd_create("input", MFD_CLOEXEC);
    if (fd < 0) {
        result.startError = std::string("cannot hold the input: ") + std::strerror(errno);
        return result;
    }
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(fd, input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.startError = std::string("cannot hold the input: ") + std::strerror(errno);
            closeFd(fd);
            return result;
        }
        written += static_cast<std::size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        result.startError = std::string("cannot hold the input: ") + std::strerror(errno);
        closeFd(fd);
        return result;
    }
    result = runCaptured(cmd, args, std::nullopt, fd);
    closeFd(fd);
    return result;
}

CommandResult ProcessRunner::runCommandWithOutPipeWithArr(const std::string &cmd, const std::vector<std::string> &args)
{
    CommandResult result;
    StreamPlan plan;
    plan.in = kInherit;
    pid_t pid = -1;
    const int rc = spawnChild(cmd, args, plan, &pid);
    if (rc != 0) {
        result.startError = startErrorText(cmd, rc);
        return result;
    }
    result.started = true;
    result.exitCode = waitForExit(pid);
    return result;
}

std::string ProcessRunner::captureOutput(const std::string &cmd, const std::vector<std::string> &args)
{
    int outPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return {};
    StreamPlan plan;
    plan.out = outPipe[1];
    pid_t pid = -1;
    const int rc = spawnChild(cmd, args, plan, &pid);
    closeFd(outPipe[1]);
    if (rc != 0) {
        closeFd(outPipe[0]);
        return {};
    }
    std::string text;
    int fds[1] = {outPipe[0]};
    std::string *sinks[1] = {&text};
    if (!drain(fds, sinks, 1, g_runDeadline))
        killGroup(pid);
    waitForExit(pid);
    return TextLines::isValidUtf8(text) ? text : std::string();
}

void ProcessRunner::setRunDeadline(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    g_runDeadline = deadline;
}

std::optional<std::chrono::steady_clock::time_point> ProcessRunner::runDeadline()
{
    return g_runDeadline;
}

ProcessRunner::Detached ProcessRunner::startDetached(const std::string &cmd, const std::vector<std::string> &args)
{
    Detached d;
    StreamPlan plan;
    const int rc = spawnChild(cmd, args, plan, &d.pid);
    if (rc != 0) {
        d.startError = startErrorText(cmd, rc);
        d.pid = -1;
        return d;
    }
    d.started = true;
    return d;
}

ProcessRunner::Gated ProcessRunner::startGated(const std::string &cmd, const std::vector<std::string> &args)
{
    Gated g;
    int gate[2] = {-1, -1};
    if (pipe2(gate, O_CLOEXEC) != 0) {
        g.startError = std::string("cannot create a pipe: ") + std::strerror(errno);
        return g;
    }
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(cmd.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : childEnvironment())
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        g.startError = startErrorText(cmd, errno);
        closeFd(gate[0]);
        closeFd(gate[1]);
        return g;
    }
    if (pid == 0) {
        setsid();
        ProcessHygiene::resetExecutionState();
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0)
            _exit(126);
        // The gate's reading end moves to descriptor 3 and everything above is closed.
        if (dup2(gate[0], 3) < 0)
            _exit(126);
        close_range(4, ~0U, 0);
        char go = 0;
        ssize_t got;
        do {
            got = read(3, &go, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1 || go != 'g')
            _exit(126);
        close(3);
        execve(cmd.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    closeFd(gate[0]);
    g.started = true;
    g.pid = pid;
    g.gate = gate[1];
    return g;
}

bool ProcessRunner::release(Gated &gated)
{
    if (gated.gate < 0)
        return false;
    ssize_t put;
    do {
        put = write(gated.gate, "g", 1);
    } while (put < 0 && errno == EINTR);
    closeFd(gated.gate);
    return put == 1;
}

void ProcessRunner::cancel(Gated &gated)
{
    closeFd(gated.gate);
}

CommandResult ProcessRunner::run(const std::vector<std::string> &argv)
{
    if (argv.empty()) {
        CommandResult r;
        r.startError = "no program given";
        return r;
    }
    return runCommand(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

CommandResult ProcessRunner::run(const std::vector<std::string> &argv, const std::string &input)
{
    if (argv.empty()) {
        CommandResult r;
        r.startError = "no program given";
        return r;
    }
    return runWithInput(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), input);
}

} // namespace zkhelper
