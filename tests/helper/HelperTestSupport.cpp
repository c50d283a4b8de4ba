/*
 * Gives the helper tests temporary files, recording fakes and forked children to run code in.
 * scratchConfig points a configuration at a ScratchDir, whose destruction takes the files along.
 * RecordingExecutor flattens an argv into one string that serves both as log entry and as key of
 * the answer table, so an answer has to be stored before the run it serves. FakeNetwork logs its
 * calls in the same flat text and reports success. runInChild feeds a child from inputFd and
 * collects its output with readToEnd, or leaves the pipes open for the caller, who can use
 * readUntil.
 */
#include "HelperTestSupport.h"

#include "TextLines.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace helpertest {

ScratchDir::ScratchDir()
{
    // mkdtemp fills in the X's in this array and returns a pointer to it, so m_path takes a copy
    // before the array goes out of scope. On failure m_path stays empty, which tells the
    // destructor there is nothing to remove.
    char tmpl[] = "/tmp/velto-helper-test-XXXXXX";
    const char *made = mkdtemp(tmpl);
    m_path = made ? made : "";
    // mkdtemp creates the folder with mode 0700, which shuts other users out.
    if (made)
        chmod(made, 0755); // stand-in programs inside must be reachable
}

ScratchDir::~ScratchDir()
{
    // With the error_code overload a failed removal does not throw out of the destructor, which
    // would end the test program.
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

bool writeFile(const std::string &path, const std::string &bytes, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // open subtracts the umask from mode and ignores mode for a file that exists already, so the
    // exact bits are set here. With umask 077, a wanted 0755 would otherwise become 0700.
    fchmod(fd, mode);
    close(fd);
    return ok;
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string; exists tells that from an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st {};
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

mode_t fileMode(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    // The mask drops the file type and keeps the setuid, setgid and sticky bits beside the nine
    // permission bits.
    return st.st_mode & 07777;
}

void writeScript(const std::string &path, const std::string &body)
{
    writeFile(path, "#!/bin/sh\n" + body, 0755);
}

zkhelper::HelperConfig scratchConfig(const ScratchDir &scratch)
{
    zkhelper::HelperConfig c;
    c.runtimeDir = scratch.file("run");
    c.stateDir = scratch.file("state");
    c.callerUid = getuid();
    c.tunnelRunner = scratch.file("ZKProvider");
    c.ovRunner = scratch.file("openvpn");
    // A system path, unlike the other tools; expected command lines in the tests spell it out.
    c.ipTool = "/bin/ip";
    c.resolvectlTool = scratch.file("resolvectl");
    c.resolvConf = scratch.file("resolv.conf");
    // Nothing here creates this file, so the marker is absent until a test writes one.
    c.resolvedMarker = scratch.file("no-resolved");
    c.inputTimeout = std::chrono::milliseconds(5000);
    c.lockTimeout = std::chrono::milliseconds(5000);
    c.runnerTermGrace = std::chrono::milliseconds(2000);
    c.runnerKillGrace = std::chrono::milliseconds(2000);
    return c;
}

std::string joined(const std::vector<std::string> &words)
{
    // Words are joined without quoting, so {"a b"} and {"a", "b"} give the same string and share
    // one answer.
    std::string s;
    for (const std::string &w : words) {
        if (!s.empty())
            s += ' ';
        s += w;
    }
    return s;
}

std::string printable(const std::vector<std::string> &words)
{
    std::string s = "(";
    for (const std::string &w : words) {
        if (s.size() > 1)
            s += ' ';
        s += '\'';
        for (unsigned char c : w) {
            // strchr also finds the terminating zero of its list, so a zero byte would pass as
            // plain without the extra check below. Quotes and backslashes are not in the list and
            // get escaped, which keeps the word boundaries readable: a newline becomes \x0a, a
            // single quote \x27.
            const bool plain = std::isalnum(c) || std::strchr(" ._:/-+=,!", c);
            if (!plain || c == 0) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                s += hex;
            } else {
                s += static_cast<char>(c);
            }
        }
        s += '\'';
    }
    return s + ")";
}

zkhelper::CommandResult RecordingExecutor::run(const std::vector<std::string> &argv)
{
    const std::string key = joined(argv);
    runs.push_back(key);
    const auto it = m_answers.find(key);
    if (it != m_answers.end())
        return it->second;
    zkhelper::CommandResult r;
    r.started = true;
    r.exitCode = 0;
    // One empty line rather than no lines, so code that looks at the first line finds one.
    r.output = {""};
    r.errors = {""};
    return r;
}

zkhelper::CommandResult RecordingExecutor::run(const std::vector<std::string> &argv, const std::string &input)
{
    zkhelper::CommandResult r = run(argv);
    // The run above has already logged the argv and looked up the answer by argv alone; the input
    // is added to that log entry afterwards and plays no part in the lookup.
    runs.back() += " < " + input;
    return r;
}

void RecordingExecutor::answer(const std::string &joinedArgv, const std::string &output, int exitCode,
                               const std::string &errors)
{
    zkhelper::CommandResult r;
    r.started = true;
    r.exitCode = exitCode;
    r.rawOutput = output;
    r.rawErrors = errors;
    r.output = zkhelper::TextLines::split(output);
    r.errors = zkhelper::TextLines::split(errors);
    // A second answer for the same argv replaces the first, so a test can change a listing
    // halfway.
    m_answers[joinedArgv] = r;
}

zkhelper::HelperResult FakeNetwork::changeRoute(const zkhelper::RouteRequest &request)
{
    calls.push_back("route " + joined(request.operands()));
    return zkhelper::HelperResult::ok();
}

zkhelper::HelperResult FakeNetwork::takeLinkDown(const std::string &interfaceName)
{
    calls.push_back("linkDown " + interfaceName);
    return zkhelper::HelperResult::ok();
}

zkhelper::HelperResult FakeNetwork::clearTunnelRoutes()
{
    calls.push_back("clearTunnelRoutes");
    return zkhelper::HelperResult::ok();
}

zkhelper::HelperResult FakeNetwork::setDns(const std::vector<std::string> &servers)
{
    calls.push_back("setDns " + joined(servers));
    return zkhelper::HelperResult::ok();
}

zkhelper::HelperResult FakeNetwork::restoreDns()
{
    calls.push_back("restoreDns");
    return zkhelper::HelperResult::ok();
}

int inputFd(const std::string &bytes)
{
    const int fd = memfd_create("helper-input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return -1;
    }
    // Writing left the offset at the end, where a reader would see end of file at once.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

bool readToEnd(int fd, std::string *text, std::chrono::milliseconds bound)
{
    // The deadline is fixed once and the time left worked out anew on each pass, so bytes that
    // trickle in or signals that interrupt poll do not extend the bound.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Once the writers are gone poll reports a hang-up as ready, and read then returns 0.
        if (got <= 0)
            return true;
        text->append(buffer, static_cast<std::size_t>(got));
    }
}

std::string readUntil(int fd, const std::string &wanted, std::chrono::milliseconds bound)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    // The whole text is searched after each read, so a match split over two reads is found. The
    // result may run past the match, as a read takes whatever is there.
    while (text.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

ChildRun runInChild(const std::function<int()> &body, const ChildOptions &options)
{
    ChildRun run;
    const int in = inputFd(options.input);
    int outPipe[2];
    int errPipe[2];
    if (in < 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 leaves close-on-exec off on the new descriptor, so the three standard streams
        // survive an exec in body while the originals close.
        dup2(in, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (!options.netns.empty()) {
            const int ns = open(("/run/netns/" + options.netns).c_str(), O_RDONLY | O_CLOEXEC);
            // Status 120 means the network namespace could not be entered, 121 that a mount step
            // failed; a body should not return either.
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                _exit(120);
            close(ns);
        }
        std::vector<std::pair<std::string, std::string>> binds = options.binds;
        if (!options.bindOverResolvConf.empty())
            binds.emplace_back(options.bindOverResolvConf, "/etc/resolv.conf");
        if (!binds.empty()) {
            // A new mount namespace can still share mount events with the old one. Making the tree
            // private first keeps the binds below from showing up outside the child.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(121);
            for (const auto &[source, target] : binds) {
                if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    _exit(121);
            }
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, so a body that
        // uses stdio has to flush it itself.
        _exit(body());
    }
    close(in);
    // While the parent held the write ends, the pipes would never reach their end.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (options.keepOutputOpen) {
        run.outFd = outPipe[0];
        run.errFd = errPipe[0];
        return run;
    }
    // A process that the child started may still hold a write end, so each read is bounded at ten
    // seconds.
    readToEnd(outPipe[0], &run.out, std::chrono::milliseconds(10000));
    readToEnd(errPipe[0], &run.err, std::chrono::milliseconds(10000));
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
}

} // namespace helpertest
