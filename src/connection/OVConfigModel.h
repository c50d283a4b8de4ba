#pragma once

#include <QString>

#include "VQMappable.h"

// What a start learned from the tunnel runner's output.
struct OVConfigModel
{
    QString gateway;      // the gateway before the tunnel: restores the default route of a black-list line
    QString ovTunAddress; // the tunnel's own address: the default route of a black-list line points at it
    QString ovTunName;    // the tunnel interface (not stored): taken down on stop

    // Stores gateway and ovTunAddress only; after a relaunch ovTunName is ""
    // until the next start finds it again.
    void mapping(VQMap &map) { map("gateway", gateway)("ovTunAddress", ovTunAddress); }

    friend bool operator==(const OVConfigModel &, const OVConfigModel &) = default;
};
