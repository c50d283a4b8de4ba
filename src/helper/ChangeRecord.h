#pragma once

#include "HelperResult.h"
#include "SystemNetwork.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zkhelper {

class SecureDir;

// What the helper changed for one caller's live tunnel, exactly: the routes
// it added (whole lines: the default route into the tunnel, and the route
// lines of its OpenVPN runner's configuration, which the helper adds in the
// runner's stead), the default routes it removed (whole lines, a multipath
// route with every hop, to be put back as they were), the links it gave DNS
// servers to. Every route the helper adds carries its own protocol number
// (kOwnRouteProtocol) and is recorded before it goes in, so the record
// never takes another program's route for one of its own. Links are known
// by name and interface index, so a later link that reuses a name is never
// taken for the tunnel's. The record belongs to one tunnel (its runner's
// pid and start time) and ends with it: what it added and still stands as
// recorded goes, what it removed comes back, and the rest is dropped.
//
// The record is a file of the caller's folder; the dispatcher and the
// tunnel's watcher read it under the helper lock, let a command change it,
// and write it back. It never grows past what it can read back.
class ChangeRecord
{
public:
    // The tunnel a record belongs to: its runner as the helper knows it.
    struct Tunnel
    {
        pid_t pid = -1;
        unsigned long long start = 0;
        bool operator==(const Tunnel &) const = default;
    };
    struct LinkRef
    {
        std::string name;
        int index = 0;
        bool operator==(const LinkRef &) const = default;
    };

    std::optional<Tunnel> tunnel;
    std::vector<LinkRef> links;        // the tunnel's own links when the record began
    std::vector<RouteLine> added;      // routes the helper added for the tunnel
    std::vector<RouteLine> removed;    // default routes it removed (put back at the end)
    std::vector<RouteLine> runnerRoutes; // the runner's route lines the helper added, as listed
    std::vector<LinkRef> dnsLinks;     // links setDNS gave the servers to
    std::vector<std::string> returned; // gateways of default routes put back when the tunnel ended

    bool empty() const
    {
        return !tunnel && links.empty() && added.empty() && removed.empty() && runnerRoutes.empty() && dnsLinks.empty()
            && returned.empty();
    }

    // What one record may hold: far more route lines than a configuration
    // may have (OvpnConfigPolicy), so a record the helper writes is always
    // one it reads back.
    static constexpr std::size_t kMaxLines = 16384;
    static constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;

    std::string encode() const;
    // Nothing for text that is not a record (a record is never guessed at).
    static std::optional<ChangeRecord> decode(const std::string &text);

    // The caller's record (an empty one when there is none); written back
    // whole, or removed when empty. A record that cannot be read is never
    // guessed at and never a reason to stop: it is set aside (what it held
    // is left as it is on the machine), *unreadable says so, and an empty
    // record is returned.
    static ChangeRecord load(const SecureDir &userDir, const std::string &name, std::string *unreadable = nullptr);
    HelperResult save(const SecureDir &userDir, const std::string &name) const;

    // Starts the record for a live tunnel holding links; a record of an
    // earlier tunnel must have been ended first.
    void begin(const Tunnel &t, const std::vector<LinkRef> &tunnelLinks);
    // Whether a link is still the tunnel's: recorded with that index.
    bool holds(const LinkRef &link) const;

    // The default routes leave for the tunnel: every default route that is
    // not through the tunnel's links is recorded whole (persist writes the
    // record before any route goes), then deleted; one through them goes
    // unrecorded (and one the helper added leaves the record).
    HelperResult moveDefaultRoutes(SystemNetwork &network, const std::function<HelperResult()> &persist);
    // The default route into the tunnel's link, recorded as added (persist
    // writes the record before it goes in).
    HelperResult addDefaultInto(SystemNetwork &network, const LinkRef &link,
                                const std::function<HelperResult()> &persist);
    // The route lines of the tunnel's runner, each as the system will list
    // it with kOwnRouteProtocol: recorded (persist) before any goes in and
    // added beside the machine's routes; a line that does not stand a moment
    // later (the runner's link went down and up again) goes in again, for a
    // short while. The record keeps every planned line.
    HelperResult addRunnerRoutes(SystemNetwork &network, const std::vector<RouteLine> &planned,
                                 const std::function<HelperResult()> &persist);
    // The runner's route lines through links that are missing (a reconnect
    // that took the link's addresses took them too) go back as recorded,
    // while the link is still the recorded one and has an address again.
    // Whether none is missing any more.
    bool restoreRunnerRoutes(SystemNetwork &network, const std::vector<std::string> &addressedLinks);
    // Deletes the routes to a network that run through the tunnel's links;
    // refused, naming why, when the network's only routes are none of the
    // tunnel's (a blackhole or other typed route, the kernel's route of a
    // local network, a route through other links).
    HelperResult deleteTunnelRoutes(SystemNetwork &network, const Ipv4Net &net);
    // Puts back the removed default routes that are not there (on a link
    // that is still the one recorded), and forgets them.
    HelperResult putBack(SystemNetwork &network);
    // Whether a removed default route went through that gateway.
    bool removedVia(const std::string &gateway) const;
    // The tunnel has ended: what was added (by the helper or its runner) and
    // still stands as recorded goes, what was removed comes back; the gateways put back are kept in returned (the
    // client's own undo after its tunnel finds them back), the rest dropped.
    HelperResult end(SystemNetwork &network);

private:
    bool throughTunnel(const RouteLine &line) const;
    // A route the helper added is gone (deleted at the client's request).
    void forget(const RouteLine &line);
};

} // namespace zkhelper
