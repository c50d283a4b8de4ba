#include "HelperProcess.h"

#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

QString HelperRun::reason() const
{
    if (!started)
        return error.isEmpty() ? QStringLiteral("the helper could not be started") : error.join(QLatin1Char(' '));
    for (const QString &line : error)
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    return QStringLiteral("exit status %1").arg(exitStatus);
}

namespace {

constexpr std::size_t kChunk = 4096;
constexpr qsizetype kMaxErrorBytes = 64 * 1024;

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

QStringList decodeLines(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    while (!text.isEmpty() && (text.front() == QLatin1Char('\n') || text.front() == QLatin1Char('\r')))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == QLatin1Char('\n') || text.back() == QLatin1Char('\r')))
        text.chop(1);
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

int exitStatusOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t waitFor(pid_t pid, int *status, int options)
{
    for (;;) {
        const pid_t r = ::waitpid(pid, status, options);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

struct Spawned
{
    pid_t pid = -1;
    int input = -1;  // parent's end of standard input (-1 without input)
    int output = -1; // parent's end of standard output
    int error = -1;  // parent's end of standard error
    QString failure;
};

Spawned spawn(const QString &program, const QStringList &arguments, bool withInput)
{
    Spawned s;
    int inChild = -1;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    const auto fail = [&](const char *what, int err) {
        s.failure = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(err)));
        closeFd(s.input);
        closeFd(inChild);
        for (int *fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]})
            closeFd(*fd);
        s.pid = -1;
        return s;
    };

    if (withInput) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return fail("socketpair", errno);
        s.input = pair[0];
        inChild = pair[1];
        ::shutdown(inChild, SHUT_WR);
    } else {
        inChild = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (inChild < 0)
            return fail("/dev/null", errno);
    }
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return fail("pipe", errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inChild, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // The child starts with default signal handling and nothing blocked,
    // whatever this process has set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    storage.push_back(path);
    for (const QString &a : arguments)
        storage.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return fail(path.constData(), rc);

    closeFd(inChild);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    s.pid = pid;
    s.output = outPipe[0];
    s.error = errPipe[0];
    return s;
}

// Reads what is there without waiting.
void drain(int &fd, QByteArray *into, qsizetype limit)
{
    if (fd < 0)
        return;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[kChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (into->size() < limit)
                into->append(buffer, static_cast<qsizetype>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            closeFd(fd);
        break;
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, flags);
}

class RunnerReader : public RunnerOutput
{
public:
    RunnerReader(Spawned spawned, RunnerSink sink) : m_spawned(spawned), m_sink(std::move(sink))
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { loop(); });
    }

    ~RunnerReader() override { stop(); }

    void stop() override
    {
        if (m_stopping.exchange(true))
            return;
        if (m_wake >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(m_wake, &one, sizeof one);
        }
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
        closeFd(m_wake);
    }

private:
    void loop()
    {
        QByteArray errorBytes;
        bool reaped = false;
        const auto reap = [&](int options) {
            int status = 0;
            if (waitFor(m_spawned.pid, &status, options) != m_spawned.pid)
                return;
            reaped = true;
            drain(m_spawned.error, &errorBytes, kMaxErrorBytes);
            HelperRun run;
            run.started = true;
            run.exitStatus = exitStatusOf(status);
            run.error = decodeLines(errorBytes);
            if (!m_stopping && m_sink.launched)
                m_sink.launched(run);
        };

        bool ended = false;
        while (!m_stopping) {
            pollfd fds[3];
            nfds_t count = 0;
            fds[count++] = {m_wake, POLLIN, 0};
            const nfds_t outIndex = count;
            fds[count++] = {m_spawned.output, POLLIN, 0};
            nfds_t errIndex = 0;
            if (m_spawned.error >= 0) {
                errIndex = count;
                fds[count++] = {m_spawned.error, POLLIN, 0};
            }
            const int ready = ::poll(fds, count, reaped ? -1 : 50);
            if (ready < 0 && errno != EINTR)
                break;
            if (m_stopping || (fds[0].revents & POLLIN))
                break;
            if (errIndex && (fds[errIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[kChunk];
                const ssize_t n = ::read(m_spawned.error, buffer, sizeof buffer);
                if (n > 0 && errorBytes.size() < kMaxErrorBytes)
                    errorBytes.append(buffer, static_cast<qsizetype>(n));
                else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                    closeFd(m_spawned.error);
            }
            if (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[kChunk];
                const ssize_t n = ::read(m_spawned.output, buffer, sizeof buffer);
                if (n > 0) {
                    if (!m_stopping && m_sink.output)
                        m_sink.output(QByteArray(buffer, static_cast<qsizetype>(n)));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ended = true;
                }
            }
            if (!reaped)
                reap(ended ? 0 : WNOHANG);
            if (ended)
                break;
        }
        if (!reaped) {
            // Stopped before the helper was seen to exit: it ends on its own
            // at once (it only starts the runner); reap it in the background.
            const pid_t pid = m_spawned.pid;
            std::thread([pid] {
                int status = 0;
                waitFor(pid, &status, 0);
            }).detach();
        }
        closeFd(m_spawned.output);
        closeFd(m_spawned.error);
        if (ended && !m_stopping && m_sink.ended)
            m_sink.ended();
    }

    Spawned m_spawned;
    RunnerSink m_sink;
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace

HelperProcess::HelperProcess(QString path) : m_path(std::move(path)) {}

HelperRun HelperProcess::run(const QStringList &arguments, const std::optional<QByteArray> &input)
{
    return runTask(m_path, arguments, input);
}

HelperRun HelperProcess::runTask(const QString &program, const QStringList &arguments,
                                 const std::optional<QByteArray> &input)
{
    HelperRun run;
    Spawned s = spawn(program, arguments, input.has_value());
    if (s.pid < 0) {
        run.error = QStringList{s.failure};
        return run;
    }
    run.started = true;

    QByteArray out;
    QByteArray err;
    qsizetype written = 0;
    if (s.input >= 0 && input->isEmpty()) {
        ::shutdown(s.input, SHUT_WR);
        closeFd(s.input);
    }
    while (s.output >= 0 || s.error >= 0 || s.input >= 0) {
        pollfd fds[3];
        int *owners[3];
        nfds_t count = 0;
        for (int *fd : {&s.input, &s.output, &s.error}) {
            if (*fd < 0)
                continue;
            owners[count] = fd;
            fds[count++] = {*fd, static_cast<short>(fd == &s.input ? POLLOUT : POLLIN), 0};
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents)
                continue;
            int &fd = *owners[i];
            if (&fd == &s.input) {
                const ssize_t n = ::send(fd, input->constData() + written,
                                         static_cast<std::size_t>(input->size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    written += n;
                else if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0 || written >= input->size()) {
                    ::shutdown(fd, SHUT_WR);
                    closeFd(fd);
                }
                continue;
            }
            char buffer[kChunk];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (&fd == &s.output ? out : err).append(buffer, static_cast<qsizetype>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                closeFd(fd);
            }
        }
    }
    closeFd(s.input);
    closeFd(s.output);
    closeFd(s.error);
    int status = 0;
    if (waitFor(s.pid, &status, 0) == s.pid)
        run.exitStatus = exitStatusOf(status);
    run.output = decodeLines(out);
    run.error = decodeLines(err);
    return run;
}

std::shared_ptr<RunnerOutput> HelperProcess::startRunner(const QStringList &arguments, RunnerSink sink)
{
    Spawned s = spawn(m_path, arguments, false);
    if (s.pid < 0) {
        HelperRun run;
        run.error = QStringList{s.failure};
        if (sink.launched)
            sink.launched(run);
        return nullptr;
    }
    return std::make_shared<RunnerReader>(s, std::move(sink));
}
