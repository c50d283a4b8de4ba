/*
 * Keeps a journal of one tunnel's route and DNS link changes as line-based text, and makes the
 * route changes so that they can be undone. A caller loads the record, calls begin for the live
 * tunnel, lets the change methods fill the vectors, and saves. Methods that first put something
 * new in the record take a persist callback and run it before touching the kernel, so a run that
 * dies midway still leaves a record to undo. Recorded routes are found again by comparing whole
 * lines with a fresh listing, so they must be built just as the system lists them. end undoes the
 * record and clears its tunnel.
 */
#include "ChangeRecord.h"

#include <chrono>
#include <thread>

#include "SecureDir.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace zkhelper {

namespace {

constexpr char kMagic[] = "velto-changes 1";
// An unreadable record, set aside under its name and this.
constexpr char kUnreadableSuffix[] = ".unreadable";

// A decimal number of at most digits digits that fits T, or nothing (a
// damaged record never throws).
template<typename T>
std::optional<T> number(const std::string &w, std::size_t digits = 10)
{
    // The digit test also keeps out a minus sign, which from_chars would accept for a signed T.
    // The length test alone does not guarantee a fit: "2147483648" has ten digits and passes here,
    // but from_chars then reports it out of range for int.
    if (w.empty() || w.size() > digits || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (error != std::errc() || end != w.data() + w.size())
        return std::nullopt;
    return value;
}

bool isGateway(const std::string &value)
{
    return Operands::isIPv4(value) || Operands::isIPv6(value);
}

// Writes space-separated key=value tokens that parseRouteText reads back, leaving out empty
// fields. An onlink default route through eth0 with index 2 and nothing else set becomes
// "dest=default dev=eth0 index=2 onlink=1".
std::string routeText(const RouteLine &r)
{
    std::string t = "dest=" + (r.prefix == 0 ? std::string("default") : Operands::formatIPv4(r.address) + "/" + std::to_string(r.prefix));
    const auto field = [&t](const char *key, const std::string &value) {
        if (!value.empty())
            t += std::string(" ") + key + "=" + value;
    };
    field("type", r.type);
    field("via", r.via);
    field("dev", r.dev);
    if (!r.dev.empty())
        t += " index=" + std::to_string(r.devIndex);
    field("metric", r.metric);
    field("proto", r.proto);
    field("scope", r.scope);
    field("src", r.src);
    field("nhid", r.nhid);
    if (r.onlink)
        t += " onlink=1";
    // Every hop last: the fields after "nexthop=<weight>" are that hop's.
    for (const NextHop &h : r.nexthops) {
        t += " nexthop=" + std::to_string(h.weight);
        field("via", h.via);
        field("dev", h.dev);
        if (!h.dev.empty())
            t += " index=" + std::to_string(h.devIndex);
        if (h.onlink)
            t += " onlink=1";
    }
    return t;
}

// Reads the rest of a record line token by token and gives up on the first one it does not know or
// whose value does not fit its key, so a damaged route is never restored in part.
std::optional<RouteLine> parseRouteText(std::istringstream &in)
{
    RouteLine r;
    bool haveDest = false;
    NextHop *hop = nullptr; // the hop whose fields follow
    for (std::string token; in >> token;) {
        const std::size_t eq = token.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = token.substr(0, eq);
        const std::string value = token.substr(eq + 1);
        if (key == "nexthop") {
            const auto weight = number<int>(value, 3);
            // Three digits admit values up to 999, so the range is checked separately.
            if (!weight || *weight < 1 || *weight > 256)
                return std::nullopt;
            r.nexthops.push_back(NextHop{});
            // Taken again after every push_back, which may move the hops in memory and leave the
            // pointer to the previous one dangling.
            hop = &r.nexthops.back();
            hop->weight = *weight;
            continue;
        }
        // Until the first nexthop token these four point into the route itself, afterwards into
        // the latest hop, so the same keys serve both.
        std::string *via = hop ? &hop->via : &r.via;
        std::string *dev = hop ? &hop->dev : &r.dev;
        int *index = hop ? &hop->devIndex : &r.devIndex;
        bool *onlink = hop ? &hop->onlink : &r.onlink;
        if (key == "via" && isGateway(value)) {
            *via = value;
        } else if (key == "dev" && Operands::isInterfaceName(value)) {
            *dev = value;
        } else if (key == "index") {
            const auto i = number<int>(value);
            if (!i)
                return std::nullopt;
            *index = *i;
        } else if (key == "onlink" && value == "1") {
            *onlink = true;
        } else if (hop) {
            return std::nullopt; // a field of the route after its hops
        } else if (key == "dest") {
            if (value == "default") {
                r.destination = "default";
                r.address = 0;
                r.prefix = 0;
            } else {
                const std::size_t slash = value.find('/');
                const auto a = Operands::parseIPv4(value.substr(0, slash));
                const auto p = slash == std::string::npos ? std::nullopt : number<int>(value.substr(slash + 1), 2);
                // A prefix of 0 is refused here because routeText writes such a route as
                // "default".
                if (!a || !p || *p < 1 || *p > 32)
                    return std::nullopt;
                r.destination = value;
                r.address = *a;
                r.prefix = *p;
            }
            haveDest = true;
        } else if (key == "src" && Operands::isIPv4(value)) {
            r.src = value;
        } else if ((key == "metric" || key == "nhid") && number<std::uint32_t>(value)) {
            (key == "metric" ? r.metric : r.nhid) = value;
        } else if ((key == "type" || key == "proto" || key == "scope") && Operands::isRouteWord(value)) {
            (key == "type" ? r.type : key == "proto" ? r.proto : r.scope) = value;
        } else {
            return std::nullopt;
        }
    }
    // The other fields are optional, but a line without a destination names no route.
    if (!haveDest)
        return std::nullopt;
    return r;
}

std::optional<ChangeRecord::LinkRef> parseLink(std::istringstream &in)
{
    ChangeRecord::LinkRef l;
    std::string index, rest;
    // Exactly two words are expected: if reading a third one succeeds, the line is damaged.
    if (!(in >> l.name >> index) || (in >> rest) || !Operands::isInterfaceName(l.name))
        return std::nullopt;
    const auto i = number<int>(index);
    if (!i)
        return std::nullopt;
    l.index = *i;
    return l;
}

// Compares whole items, so a command that is repeated for the same tunnel does not make the record
// grow, while a route that differs in a single compared field gets an entry of its own.
template<typename T>
void addOnce(std::vector<T> &list, const T &item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

// An empty record encodes to the magic line alone. A new kind of line needs a matching branch in
// decode, which rejects the whole text at an unknown word.
std::string ChangeRecord::encode() const
{
    std::string t = std::string(kMagic) + "\n";
    if (tunnel)
        t += "tunnel " + std::to_string(tunnel->pid) + " " + std::to_string(tunnel->start) + "\n";
    for (const LinkRef &l : links)
        t += "link " + l.name + " " + std::to_string(l.index) + "\n";
    for (const RouteLine &r : added)
        t += "added " + routeText(r) + "\n";
    for (const RouteLine &r : removed)
        t += "removed " + routeText(r) + "\n";
    for (const RouteLine &r : runnerRoutes)
        t += "runner " + routeText(r) + "\n";
    for (const LinkRef &l : dnsLinks)
        t += "dns " + l.name + " " + std::to_string(l.index) + "\n";
    for (const std::string &g : returned)
        t += "returned " + g + "\n";
    return t;
}

// All or nothing: one bad line, even a blank one, voids the whole text. Lines may come in any
// order, and a second tunnel line replaces the first.
std::optional<ChangeRecord> ChangeRecord::decode(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kMagic)
        return std::nullopt;
    ChangeRecord r;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        // The magic line is not counted, which is why save allows kMaxLines + 1 newlines.
        if (++count > ChangeRecord::kMaxLines)
            return std::nullopt;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "tunnel") {
            std::string pid, start, rest;
            if (!(words >> pid >> start) || (words >> rest))
                return std::nullopt;
            const auto p = number<pid_t>(pid);
            // Twenty digits are enough for the largest 64-bit start time; the default of ten would
            // reject long-running machines' larger values.
            const auto t = number<unsigned long long>(start, 20);
            if (!p || !t)
                return std::nullopt;
            r.tunnel = Tunnel{*p, *t};
        } else if (kind == "link" || kind == "dns") {
            const auto l = parseLink(words);
            if (!l)
                return std::nullopt;
            (kind == "link" ? r.links : r.dnsLinks).push_back(*l);
        } else if (kind == "added" || kind == "removed" || kind == "runner") {
            const auto route = parseRouteText(words);
            if (!route)
                return std::nullopt;
            (kind == "added" ? r.added : kind == "removed" ? r.removed : r.runnerRoutes).push_back(*route);
        } else if (kind == "returned") {
            std::string g, rest;
            if (!(words >> g) || (words >> rest) || !Operands::isIPv4(g))
                return std::nullopt;
            r.returned.push_back(g);
        } else {
            return std::nullopt;
        }
    }
    return r;
}

ChangeRecord ChangeRecord::load(const SecureDir &userDir, const std::string &name, std::string *unreadable)
{
    std::string why;
    const auto text = userDir.readFile(name, kMaxBytes, &why);
    // When reading fails, statEntry tells a missing file, which is the normal start with an empty
    // record, from one that exists but cannot be read and goes on to be set aside.
    if (!text) {
        struct stat st {};
        // No record, or one that cannot be read at all (too large, not a
        // regular file): the latter is set aside as a damaged one is.
        if (!userDir.statEntry(name, &st))
            return {};
    } else if (auto record = decode(*text)) {
        return std::move(*record);
    } else {
        why = "not a change record";
    }
    // What a record held that cannot be read is left as it is on the
    // machine; the file is kept aside (replacing one set aside before), so
    // that the next run neither reads it again nor writes over it.
    const std::string aside = name + kUnreadableSuffix;
    std::string moveWhy;
    const bool moved = userDir.renameEntry(name, aside, &moveWhy);
    // The message is built for both outcomes of the rename, and a failed rename still ends in an
    // empty record. A caller that passes no pointer gets no notice at all.
    if (unreadable) {
        *unreadable = "the change record " + userDir.filePath(name) + " cannot be read (" + why + ")"
            + (moved ? "; set aside as " + aside + ", what it held is left as it is"
                     : "; cannot set it aside: " + moveWhy);
    }
    return {};
}

HelperResult ChangeRecord::save(const SecureDir &userDir, const std::string &name) const
{
    std::string why;
    // A record that holds only returned gateways is not empty, so its file outlives the tunnel
    // until those are cleared.
    if (empty()) {
        if (!userDir.removeFile(name, &why))
            return HelperResult::failed(why);
        return HelperResult::ok();
    }
    const std::string text = encode();
    // Never one the next run could not read: the change it would record
    // is not made.
    if (text.size() > kMaxBytes || static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) > kMaxLines + 1)
        return HelperResult::failed("the change record " + userDir.filePath(name) + " would grow past its bound");
    // Replaces the whole file in one step, readable and writable by its owner only.
    if (!userDir.writeAtomic(name, text, 0600, &why))
        return HelperResult::failed(why);
    return HelperResult::ok();
}

void ChangeRecord::begin(const Tunnel &t, const std::vector<LinkRef> &tunnelLinks)
{
    // A record without a tunnel also compares unequal, so gateways in returned from a previous
    // tunnel are dropped here. For the same tunnel the record is kept, and links that appeared
    // since are added to it.
    if (tunnel != t)
        *this = ChangeRecord{};
    tunnel = t;
    for (const LinkRef &l : tunnelLinks)
        addOnce(links, l);
}

// Name and index must both match: with tun0 recorded at index 5, a tun0 at index 9 is not held.
// Without a tunnel the answer is false, whatever links contains.
bool ChangeRecord::holds(const LinkRef &link) const
{
    return tunnel && std::find(links.begin(), links.end(), link) != links.end();
}

bool ChangeRecord::throughTunnel(const RouteLine &line) const
{
    // Every hop of a multipath route must be on a held link. One hop elsewhere makes it a route of
    // the machine, which moveDefaultRoutes then records for putting back.
    if (!line.nexthops.empty()) {
        return std::all_of(line.nexthops.begin(), line.nexthops.end(),
                           [this](const NextHop &h) { return !h.dev.empty() && holds({h.dev, h.devIndex}); });
    }
    return !line.dev.empty() && holds({line.dev, line.devIndex});
}

HelperResult ChangeRecord::moveDefaultRoutes(SystemNetwork &network, const std::function<HelperResult()> &persist)
{
    const auto lines = network.routeLines();
    if (!lines)
        return HelperResult::failed("cannot list the routes");
    std::vector<RouteLine> leaving;
    for (const RouteLine &r : *lines) {
        // Typed default routes, such as an unreachable one, are neither recorded nor deleted.
        if (r.prefix != 0 || !r.type.empty())
            continue;
        leaving.push_back(r);
        if (!throughTunnel(r))
            addOnce(removed, r);
    }
    // The record is in place before a route goes.
    HelperResult result = persist();
    // If the record could not be written, no route has been deleted yet.
    if (!result.isOk())
        return result;
    // A failed deletion does not stop the others; the first failure is what gets reported. A route
    // that could not be deleted stays in removed, which does no harm because putBack skips lines
    // that are still present.
    for (const RouteLine &r : leaving) {
        const HelperResult deleted = network.deleteRouteLine(r);
        if (deleted.isOk())
            forget(r);
        result.keepFirstFailure(deleted);
    }
    return result;
}

// Leaves removed alone, so dropping a deleted line from what the helper added never loses a route
// that has to come back.
void ChangeRecord::forget(const RouteLine &line)
{
    for (std::vector<RouteLine> *made : {&added, &runnerRoutes})
        made->erase(std::remove(made->begin(), made->end(), line), made->end());
}

HelperResult ChangeRecord::addDefaultInto(SystemNetwork &network, const LinkRef &link,
                                          const std::function<HelperResult()> &persist)
{
    if (!holds(link))
        return HelperResult::refused("not a link of your tunnel: " + link.name);
    // As the system lists it.
    RouteLine route;
    route.destination = "default";
    route.prefix = 0;
    route.dev = link.name;
    route.devIndex = link.index;
    // end deletes only lines carrying this protocol, so a route recorded without it would stay
    // behind.
    route.proto = kOwnRouteProtocol;
    route.scope = "link";
    // In the record before it is in the kernel: the tunnel's watcher lets
    // the tunnel have only the routes its record holds.
    addOnce(added, route);
    HelperResult result = persist();
    if (!result.isOk())
        return result;
    result = network.addRouteLine(route);
    if (!result.isOk())
        forget(route);
    return result;
}

namespace {

// How often, and how far apart, route lines that did not stay go in again.
constexpr int kAddAttempts = 50;
// Fifty attempts 20 ms apart make at most one second of sleeping, besides the time the listings
// and additions take.
constexpr std::chrono::milliseconds kAddRetry{20};

} // namespace

// Records the lines that are new to the record, adds them in one batch, then lists the routes
// again until all stand or the attempts run out.
HelperResult ChangeRecord::addRunnerRoutes(SystemNetwork &network, const std::vector<RouteLine> &planned,
                                           const std::function<HelperResult()> &persist)
{
    std::vector<RouteLine> adding;
    for (const RouteLine &r : planned) {
        // A line with another protocol would be recorded but never removed by end, so it is turned
        // away before anything is added.
        if (r.proto != kOwnRouteProtocol || !r.type.empty())
            return HelperResult::failed("not a route of the helper's own: " + r.destination);
        if (std::find(runnerRoutes.begin(), runnerRoutes.end(), r) == runnerRoutes.end()) {
            runnerRoutes.push_back(r);
            adding.push_back(r);
        }
    }
    if (adding.empty())
        return HelperResult::ok();
    HelperResult result = persist();
    // The new lines leave the record again, since none of them has reached the kernel.
    if (!result.isOk()) {
        for (const RouteLine &r : adding)
            forget(r);
        return result;
    }
    result = network.addRoutesBeside(adding);
    // The runner may still be setting its link up: a link that goes down
    // and up again takes the routes through it along, so what is not
    // standing a moment later goes in again, for a short while. The record
    // keeps every planned line either way: its watcher puts back the lines
    // a later loss takes, and ending removes only what stands as recorded.
    for (int attempt = 0; result.isOk(); ++attempt) {
        const auto lines = network.routeLines();
        if (!lines)
            return HelperResult::failed("cannot list the routes");
        std::vector<RouteLine> missing;
        for (const RouteLine &r : adding) {
            if (std::find(lines->begin(), lines->end(), r) == lines->end())
                missing.push_back(r);
        }
        // Running out of attempts still returns success: the missing lines stay recorded, and
        // restoreRunnerRoutes can add them later.
        if (missing.empty() || attempt == kAddAttempts)
            break;
        std::this_thread::sleep_for(kAddRetry);
        result = network.addRoutesBeside(missing);
    }
    return result;
}

bool ChangeRecord::restoreRunnerRoutes(SystemNetwork &network, const std::vector<std::string> &addressedLinks)
{
    const auto lines = network.routeLines();
    if (!lines)
        return false;
    std::vector<RouteLine> missing;
    bool waiting = false;
    for (const RouteLine &r : runnerRoutes) {
        // Skips lines whose link is gone or has a new index as well as those already standing.
        // None of these counts as missing, so a vanished link does not keep the result false.
        if (r.dev.empty() || !holds({r.dev, r.devIndex}) || network.linkIndex(r.dev) != r.devIndex
            || std::find(lines->begin(), lines->end(), r) != lines->end())
            continue;
        if (std::find(addressedLinks.begin(), addressedLinks.end(), r.dev) == addressedLinks.end())
            waiting = true; // its link has no address yet: later
        else
            missing.push_back(r);
    }
    if (missing.empty())
        return !waiting;
    // The result is ignored on purpose; the listing that follows decides whether the lines stand.
    network.addRoutesBeside(missing);
    // A link not up yet refuses them: tried again later.
    const auto after = network.routeLines();
    return !waiting && after && std::all_of(missing.begin(), missing.end(), [&after](const RouteLine &r) {
        return std::find(after->begin(), after->end(), r) != after->end();
    });
}

// Sorts the routes with exactly this address and prefix into the tunnel's own and others. Type and
// the kernel protocol are tested before the link, so a connected network on the tunnel's own link
// is not deleted.
HelperResult ChangeRecord::deleteTunnelRoutes(SystemNetwork &network, const Ipv4Net &net)
{
    const auto lines = network.routeLines();
    if (!lines)
        return HelperResult::failed("cannot list the routes");
    std::vector<RouteLine> own;
    std::string other; // what the network's route is when it is none of the tunnel's
    for (const RouteLine &r : *lines) {
        if (r.address != net.address || r.prefix != net.prefix)
            continue;
        // Picks the article by the first letter: "a blackhole route", "an unreachable route".
        if (!r.type.empty())
            other = (std::string("aeiou").find(r.type.front()) == std::string::npos ? "a " : "an ") + r.type + " route";
        else if (r.proto == "kernel")
            other = "the kernel's route of a network of " + (r.dev.empty() ? std::string("a link") : r.dev);
        else if (throughTunnel(r))
            own.push_back(r);
        else
            other = "routed through " + (r.dev.empty() ? std::string("other links") : r.dev);
    }
    const std::string text = Operands::formatIPv4(net.address) + "/" + std::to_string(net.prefix);
    // Refuses only when nothing is the tunnel's. If both kinds exist, the tunnel's routes go and
    // the others stay; if no route matches, the call succeeds without doing anything.
    if (own.empty() && !other.empty())
        return HelperResult::refused(text + " is " + other + ", not a route of your tunnel (left as it is)");
    HelperResult result = HelperResult::ok();
    for (const RouteLine &r : own) {
        const HelperResult deleted = network.deleteRouteLine(r);
        if (deleted.isOk())
            forget(r);
        result.keepFirstFailure(deleted);
    }
    return result;
}

namespace {

// The gateways a route leaves by: its next hop, or those of its hops.
std::vector<std::string> gatewaysOf(const RouteLine &r)
{
    std::vector<std::string> g;
    if (!r.via.empty())
        g.push_back(r.via);
    for (const NextHop &h : r.nexthops) {
        if (!h.via.empty())
            g.push_back(h.via);
    }
    return g;
}

} // namespace

// One matching hop of a multipath route is enough, and the gateway is compared as text.
bool ChangeRecord::removedVia(const std::string &gateway) const
{
    return std::any_of(removed.begin(), removed.end(), [&gateway](const RouteLine &r) {
        const auto g = gatewaysOf(r);
        return std::find(g.begin(), g.end(), gateway) != g.end();
    });
}

// Works from a single listing taken up front; if that fails, removed stays untouched for another
// try.
HelperResult ChangeRecord::putBack(SystemNetwork &network)
{
    const auto lines = network.routeLines();
    if (!lines)
        return HelperResult::failed("cannot list the routes");
    HelperResult result = HelperResult::ok();
    for (const RouteLine &r : removed) {
        if (std::find(lines->begin(), lines->end(), r) != lines->end())
            continue; // there as it was
        // Only onto the very links it left.
        if (!r.onItsLinks([&network](const std::string &dev) { return network.linkIndex(dev); }))
            continue;
        const HelperResult added = network.addRouteLine(r);
        result.keepFirstFailure(added);
        // Only routes added here count as returned, not those that were already standing.
        if (added.isOk()) {
            for (const std::string &g : gatewaysOf(r)) {
                // The client names a gateway it asks back by its IPv4 address.
                if (Operands::isIPv4(g))
                    addOnce(returned, g);
            }
        }
    }
    // Cleared even where adding failed or a link was gone, so a line is tried once and its failure
    // shows only in the result.
    removed.clear();
    return result;
}

HelperResult ChangeRecord::end(SystemNetwork &network)
{
    if (!tunnel && added.empty() && removed.empty() && runnerRoutes.empty())
        return HelperResult::ok();
    const auto lines = network.routeLines();
    // Leaves tunnel set, which is how settleRecords knows to keep the record on disk and try again
    // in a later run.
    if (!lines)
        return HelperResult::failed("cannot list the routes");
    HelperResult result = HelperResult::ok();
    // What the helper added (its own protocol number on it), where it
    // stands as recorded: a line another program made the same in every
    // other field is not one of them.
    std::vector<RouteLine> going;
    for (const std::vector<RouteLine> *made : {&added, &runnerRoutes}) {
        for (const RouteLine &r : *made) {
            // The last test matters when the runner's configuration has a default route into the
            // tunnel: addDefaultInto can record the same line in added, and it must be deleted
            // only once.
            if (r.proto == kOwnRouteProtocol && std::find(lines->begin(), lines->end(), r) != lines->end()
                && r.onItsLinks([&network](const std::string &dev) { return network.linkIndex(dev); })
                && std::find(going.begin(), going.end(), r) == going.end())
                going.push_back(r);
        }
    }
    // The tunnel's routes go before putBack runs, so its default route is out of the way when the
    // earlier ones return. A failure here does not keep them from returning.
    result.keepFirstFailure(network.deleteRouteLines(going));
    added.clear();
    runnerRoutes.clear();
    result.keepFirstFailure(putBack(network));
    // A record without a tunnel counts as ended. returned is kept, because runCommand still looks
    // up gateways there.
    tunnel.reset();
    links.clear();
    dnsLinks.clear();
    return result;
}

} // namespace zkhelper
