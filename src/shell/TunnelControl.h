#pragma once

#include "GameZoneModel.h"
#include "VPNStatus.h"
#include "WayModel.h"

// What the shell needs of connection control: the connection controller's
// state and its start and stop, and the heartbeat. The real one forwards to
// the process's controller and heartbeat; tests register a fake. Every state
// change is posted by the controller as HelpManager's status notification.
// Main thread.
class TunnelControl
{
public:
    virtual ~TunnelControl() = default;

    // Creates the connection controller in the background (key pair, helper
    // install); nothing waits for it.
    virtual void createInBackground() = 0;
    // True once a controller exists; before that no tunnel can be up.
    virtual bool isCreated() const = 0;

    // off while no controller exists.
    virtual VPNStatus vpnStatus() const = 0;
    virtual void setWayModel(const WayModel &way) = 0;
    virtual void start() = 0;
    // Stops a running tunnel or a start under way; does nothing otherwise,
    // and nothing at all while no controller exists.
    virtual void stop() = 0;
    virtual void startHeartbeat(const WayModel &way, const GameZoneModel &zone) = 0;

    // The registered control, or the process's real one.
    static TunnelControl &shared();
    // nullptr: back to the real one.
    static void setShared(TunnelControl *control);
};
