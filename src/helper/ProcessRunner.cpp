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
#include <spawn.h>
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
    bool newSession = false;
};

class FileActions
{
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
    posix_spawn_file_actions_t *get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttr
{
public:
    SpawnAttr() { posix_spawnattr_init(&m_attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&m_attr); }
    SpawnAttr(const SpawnAttr &) = delete;
    SpawnAttr &operator=(const SpawnAttr &) = delete;
    posix_spawnattr_t *get() { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

int addStream(posix_spawn_file_actions_t *fa, int source, int target, int openFlags)
{
    if (source == kInherit)
        return 0;
    if (source == kDevNull)
        return posix_spawn_file_actions_addopen(fa, target, "/dev/null", openFlags, 0);
    return posix_spawn_file_actions_adddup2(fa, source, target);
}

// Starts path with args; returns 0 and the pid, or an errno value.
int spawnChild(const std::string &path, const std::vector<std::string> &args, const StreamPlan &plan, pid_t *pid)
{
    FileActions fa;
    int rc = addStream(fa.get(), plan.in, STDIN_FILENO, O_RDONLY);
    if (rc == 0)
        rc = addStream(fa.get(), plan.out, STDOUT_FILENO, O_WRONLY);
    if (rc == 0)
        rc = addStream(fa.get(), plan.err, STDERR_FILENO, O_WRONLY);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
    if (rc != 0)
        return rc;

    SpawnAttr attr;
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (plan.newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setsigdefault(attr.get(), &all);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setflags(attr.get(), flags);

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<char *> envp;
    for (const std::string &e : ProcessRunner::childEnvironment())
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    return posix_spawn(pid, path.c_str(), fa.get(), attr.get(), argv.data(), envp.data());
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
            if (got > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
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

CommandResult runCaptured(const std::string &cmd, const std::vector<std::string> &args,
                          std::optional<std::chrono::milliseconds> bound)
{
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
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (bound)
        deadline = std::chrono::steady_clock::now() + *bound;
    if (!drain(fds, sinks, 2, deadline)) {
        result.timedOut = true;
        kill(pid, SIGKILL);
    } else if (deadline) {
        // Both streams ended; something the child started may hold them no
        // longer, but the child itself may still be running.
        int status = 0;
        pid_t done;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < *deadline)
            usleep(2000);
        if (done == 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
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
    drain(fds, sinks, 1);
    waitForExit(pid);
    return TextLines::isValidUtf8(text) ? text : std::string();
}

ProcessRunner::Detached ProcessRunner::startDetached(const std::string &cmd, const std::vector<std::string> &args)
{
    Detached d;
    StreamPlan plan;
    plan.newSession = true;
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

} // namespace zkhelper
