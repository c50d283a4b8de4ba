#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zkhelper {

// Holds a running tunnel (an OpenVPN runner's or the tunnel runner's) to
// the address rule for its whole life: a process of its own (root, a
// session of its own, no descriptor of the caller's) that follows the
// kernel's address, route and link changes and the changes of the resolver
// files, and checks the tunnel again after each. When the tunnel breaks the
// rule (an address a server pushed after a reconnect, an IPv6 address, a
// route a router advertisement put on its link, a network the machine routes
// or holds since, a resolver inside its network) the tunnel's links are
// taken down and bare at once, then the runner is ended: SIGTERM, SIGKILL
// after grace; whatever the runner gives its links meanwhile is taken off
// again. A machine that cannot be read (it changes without pause, a query
// fails) is read again, and ends the runner only once it has stayed so for
// unreadableLimit. After a link lost an IPv4 address or went down (a
// reconnect, which takes the routes through the link with it), restore
// runs once the rule holds, until it says it is done. The watcher ends with
// the runner, after ended (which undoes what the helper made for it).
class AddressWatch
{
public:
    struct Verdict
    {
        enum class Kind { Holds, Breaks, Unreadable };
        Kind kind = Kind::Holds;
        std::string why;
        static Verdict holds() { return {}; }
        static Verdict breaks(std::string why) { return {Kind::Breaks, std::move(why)}; }
        static Verdict unreadable(std::string why) { return {Kind::Unreadable, std::move(why)}; }
    };
    using Check = std::function<Verdict()>;

    struct Watch
    {
        Check check;
        std::function<void()> takeDown; // the tunnel's links down and without addresses, at once
        std::function<bool()> restore;  // after an address or link went away; true once done
        std::function<void()> ended;    // once the runner has ended
        std::vector<std::string> files; // files whose change is a change of the machine
        std::chrono::milliseconds grace{3000};
        std::chrono::milliseconds unreadableLimit{60000};
        std::chrono::milliseconds retry{200}; // how soon an unread machine or an unfinished restore is tried again
    };

    // Starts the watcher of the process pid that started at startTime (its
    // start time as RunnerControl::liveStartTime reads it). The process is
    // held by a pidfd first and its start time checked after, so a number
    // that names another process by then is refused. False when the watcher
    // could not be started; the tunnel should not run on then.
    static bool start(pid_t pid, unsigned long long startTime, const Watch &watch, std::string *why);

    // Reads every notice pending on a route netlink socket; whether one
    // says an IPv4 address went away or a link is down, or notices were
    // lost (the queue overflowed).
    static bool drainNotices(int fd);
};

} // namespace zkhelper
