#include "AddressWatch.h"

#include "RunnerControl.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zkhelper {

namespace {

int pidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The files, and the folders that hold them, under watch again (a file
// replaced by a rename is a new inode; a folder that appears later is not
// looked for).
void arm(int inotify, const std::vector<std::string> &files)
{
    for (const std::string &file : files) {
        inotify_add_watch(inotify, file.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
        const std::size_t slash = file.rfind('/');
        if (slash != std::string::npos && slash > 0)
            inotify_add_watch(inotify, file.substr(0, slash).c_str(),
                              IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY);
    }
}

void drainFiles(int inotify, const std::vector<std::string> &files)
{
    char buffer[16 * 1024];
    ssize_t n;
    do {
        n = read(inotify, buffer, sizeof buffer);
    } while (n > 0 || (n < 0 && errno == EINTR));
    arm(inotify, files);
}

int waitFor(pollfd *fds, nfds_t count, int timeoutMs)
{
    int ready;
    do {
        ready = poll(fds, count, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// The tunnel broke the rule: its links are taken down and bare at once,
// then the runner is ended (SIGTERM, SIGKILL when it is still there after
// grace). Whatever the runner gives its links meanwhile (a reconnect under
// way, an exit notification it waits on) is taken off again.
void endBroken(int pidfd, int changes, const AddressWatch::Watch &watch)
{
    watch.takeDown();
    if (pidfdSignal(pidfd, SIGTERM) != 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + watch.grace;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {changes, POLLIN, 0}};
        const int ready = waitFor(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        if (ready == 0)
            break;
        AddressWatch::drainNotices(changes);
        watch.takeDown();
    }
    pidfdSignal(pidfd, SIGKILL);
    pollfd ended{pidfd, POLLIN, 0};
    waitFor(&ended, 1, 10000);
}

// How often one loss is restored before it is left to the next (a retry apart each).
constexpr int kMaxRestores = 100;

[[noreturn]] void watchTunnel(int pidfd, int changes, int files, const AddressWatch::Watch &watch)
{
    using Kind = AddressWatch::Verdict::Kind;
    std::optional<std::chrono::steady_clock::time_point> unreadableSince;
    // An address or link went away: routes through it may be gone. So it
    // may have before the watch began, as the runner set its link up.
    bool lost = true;
    int restores = 0;  // tries since then
    for (;;) {
        const AddressWatch::Verdict verdict = watch.check();
        bool again = false; // try again soon, change or not
        if (verdict.kind == Kind::Breaks) {
            endBroken(pidfd, changes, watch);
            break;
        }
        if (verdict.kind == Kind::Unreadable) {
            const auto now = std::chrono::steady_clock::now();
            if (!unreadableSince)
                unreadableSince = now;
            if (now - *unreadableSince >= watch.unreadableLimit) {
                endBroken(pidfd, changes, watch);
                break;
            }
            again = true;
        } else {
            unreadableSince.reset();
            if (lost && watch.restore) {
                // A link that stays without its address is left to the next loss.
                lost = !watch.restore() && ++restores < kMaxRestores;
                if (!lost)
                    restores = 0;
            }
            again = lost;
        }
        pollfd fds[3] = {{pidfd, POLLIN, 0}, {changes, POLLIN, 0}, {files, POLLIN, 0}};
        const int ready = waitFor(fds, 3, again ? static_cast<int>(watch.retry.count()) : -1);
        if (ready < 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            break; // the tunnel has ended
        if ((fds[1].revents & POLLIN) && AddressWatch::drainNotices(changes)) {
            lost = true;
            restores = 0;
        }
        if (fds[2].revents & POLLIN)
            drainFiles(files, watch.files);
    }
    if (watch.ended)
        watch.ended();
    _exit(0);
}

} // namespace

bool AddressWatch::drainNotices(int fd)
{
    bool lost = false;
    alignas(nlmsghdr) char buffer[32 * 1024];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                lost = true; // notices were dropped: any of them may have been one
                continue;
            }
            return lost;
        }
        if (n == 0)
            return lost;
        int left = static_cast<int>(n);
        for (auto *h = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(h, static_cast<unsigned>(left));
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == RTM_DELADDR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))) {
                const auto *a = static_cast<const ifaddrmsg *>(NLMSG_DATA(h));
                lost = lost || a->ifa_family == AF_INET;
            } else if ((h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK)
                       && h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
                const auto *l = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
                lost = lost || h->nlmsg_type == RTM_DELLINK || !(l->ifi_flags & IFF_UP);
            }
        }
    }
}

bool AddressWatch::start(pid_t pid, unsigned long long startTime, const Watch &watch, std::string *why)
{
    const auto fail = [why](const std::string &text) {
        if (why)
            *why = "cannot watch the tunnel's address: " + text + ": " + std::strerror(errno);
        return false;
    };
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0)
        return fail("pidfd_open");
    std::vector<int> held{pidfd};
    const auto closeHeld = [&held] {
        const int err = errno;
        for (int fd : held)
            close(fd);
        errno = err;
    };
    // The pidfd holds the number from here on: the process it names now is
    // the one that started at startTime, or the watch is refused.
    if (RunnerControl::liveStartTime(pid) != std::optional<unsigned long long>(startTime)) {
        closeHeld();
        errno = ESRCH;
        return fail("the tunnel's runner is gone");
    }
    // Subscribed before the watcher's first check, so that no change after
    // it goes unseen.
    const int changes = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (changes >= 0)
        held.push_back(changes);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (changes < 0 || bind(changes, reinterpret_cast<sockaddr *>(&groups), sizeof groups) != 0) {
        closeHeld();
        return fail("netlink");
    }
    const int files = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (files < 0) {
        closeHeld();
        return fail("inotify");
    }
    held.push_back(files);
    arm(files, watch.files);
    const pid_t watcher = fork();
    if (watcher < 0) {
        closeHeld();
        return fail("fork");
    }
    if (watcher == 0) {
        // Out of the caller's session and streams: it holds nothing of the
        // run that started it.
        setsid();
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(devNull, STDOUT_FILENO) < 0
            || dup2(devNull, STDERR_FILENO) < 0) {
            pidfdSignal(pidfd, SIGKILL);
            _exit(1);
        }
        std::sort(held.begin(), held.end());
        unsigned next = 3;
        for (int fd : held) {
            if (static_cast<unsigned>(fd) > next)
                close_range(next, static_cast<unsigned>(fd) - 1, 0);
            next = static_cast<unsigned>(fd) + 1;
        }
        close_range(next, ~0U, 0);
        watchTunnel(pidfd, changes, files, watch);
    }
    closeHeld();
    return true;
}

} // namespace zkhelper
