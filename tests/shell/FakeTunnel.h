/*
 * Takes the place of the connection controller in tests, counting calls, keeping the arguments it
 * is given and holding a status that the test can move. It registers itself as the shared
 * TunnelControl while it lives and clears that registration when destroyed.
 */
#pragma once

#include <utility>
#include <vector>

#include "HelpManager.h"
#include "base/NotificationCenter.h"
#include "TunnelControl.h"

// A connection controller that only records what it is asked and changes
// state when told, posting the status notification like the real one.
class FakeTunnel : public TunnelControl
{
public:
    FakeTunnel() { TunnelControl::setShared(this); }
    ~FakeTunnel() override { TunnelControl::setShared(nullptr); }

    void createInBackground() override { ++creations; }
    bool isCreated() const override { return true; }
    VPNStatus vpnStatus() const override { return status; }
    void setWayModel(const WayModel &way) override { ways.push_back(way); }
    void start() override
    {
        ++starts;
        set(VPNStatus::connecting);
    }
    void stop() override
    {
        ++stops;
        // A stop while off or already disconnecting is counted but changes no status and posts
        // nothing.
        if (status == VPNStatus::on || status == VPNStatus::connecting)
            set(stopEndsAtOnce ? VPNStatus::off : VPNStatus::disconnecting);
    }
    void startHeartbeat(const WayModel &way, const GameZoneModel &zone) override { heartbeats.emplace_back(way, zone); }

    void set(VPNStatus next)
    {
        // Stored before posting, so a listener that asks vpnStatus() from its handler gets the new
        // value.
        status = next;
        NotificationCenter::defaultCenter().post(HelpManager::serviceVPNStatusNotification());
    }

    VPNStatus status = VPNStatus::off;
    bool stopEndsAtOnce = false;
    int creations = 0;
    int starts = 0;
    int stops = 0;
    std::vector<WayModel> ways;
    std::vector<std::pair<WayModel, GameZoneModel>> heartbeats;
};
