#pragma once

#include <atomic>

#include "TunnelControl.h"

// The tunnel control over the process's connection controller (HelpManager)
// and heartbeat (HBManager).
class HelpManagerControl : public TunnelControl
{
public:
    void createInBackground() override;
    bool isCreated() const override { return m_created.load(); }
    VPNStatus vpnStatus() const override;
    void setWayModel(const WayModel &way) override;
    void start() override;
    void stop() override;
    void startHeartbeat(const WayModel &way, const GameZoneModel &zone) override;

private:
    std::atomic<bool> m_created{false};
};
