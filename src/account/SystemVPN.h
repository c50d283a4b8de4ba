#pragma once

#include <functional>

// The system VPN manager as the session sees it: sign-out asks it to stop its
// tunnel and expects no result. Connection control registers the real stop at
// start-up; until then (and in tests that register nothing) it does nothing.
class SystemVPN
{
public:
    using StopTunnel = std::function<void()>;

    // Replaces the stop handler; an empty handler restores the no-op.
    static void setStopTunnelHandler(StopTunnel handler);
    // Asks the system VPN manager to stop its tunnel. Main thread.
    static void stopTunnel();
};
