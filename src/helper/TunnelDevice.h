#pragma once

#include <optional>
#include <string>

namespace zkhelper {

// The TUN (or TAP) device the helper makes for an OpenVPN runner before the
// runner starts, so that it is set up before it ever comes up: the kernel
// takes no router advertisement on it and makes no address from one
// (AddressRule::refuseRouterAdvertisements). The runner attaches to it by
// name, also again after a reconnect, so the device is persistent; it
// belongs to the runner's tunnel. It is recorded in the caller's folder
// before it is made persistent, and removed once the runner has ended (by
// the runner's watcher, by ovStop, or by the next run that finds the runner
// gone), and only while the recorded device is still the one there (same
// network namespace, name and index) and nothing holds it.
struct TunnelDevice
{
    std::string name;
    int index = 0;
    bool tap = false;
    unsigned long long netns = 0; // inode of the network namespace it was made in

    bool operator==(const TunnelDevice &) const = default;

    // "<name> <index> tun|tap <netns>"
    std::string encode() const;
    static std::optional<TunnelDevice> decode(const std::string &text);

    // A new device (the kernel's next free "tun<n>", or "tap<n>"), down,
    // router advertisements refused, held by a descriptor: it goes when the
    // descriptor closes.
    struct Held;
    static Held make(bool tap, std::string *why);
    // Makes the held device persistent and lets go of it (record it before).
    static bool keep(Held &held, std::string *why);
    // Lets go of a held device without keeping it: the device goes.
    static void drop(Held &held);

    // Removes the device while it is the recorded one and nothing holds it.
    // True when it is gone (or is no longer the recorded one); false while
    // it is held or lies in another network namespace.
    bool remove() const;

    // Takes link down and removes every address it has, at once (the routes
    // through it go with them). True when it is down and bare, or gone.
    static bool takeDown(const std::string &link, std::string *why);

    // The inode of the calling process's network namespace.
    static unsigned long long currentNetns();
};

struct TunnelDevice::Held
{
    bool made = false;
    TunnelDevice device;
    int fd = -1;
};

} // namespace zkhelper
