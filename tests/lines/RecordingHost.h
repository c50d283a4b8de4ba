/*
 * Stores the latest line and game zone handed over and counts the updates, for tests to read.
 */
#pragma once

#include "LineChoiceHost.h"

// A main window stand-in that records what it is handed.
class RecordingHost : public LineChoiceHost
{
public:
    WayModel line;
    GameZoneModel zone;
    int lineUpdates = 0;
    int zoneUpdates = 0;

    WayModel wayModel() const override { return line; }
    GameZoneModel gameModel() const override { return zone; }
    void updateLine(const WayModel &l) override
    {
        line = l;
        ++lineUpdates;
    }
    void updateGameZone(const GameZoneModel &z) override
    {
        zone = z;
        ++zoneUpdates;
        // A new zone drops the old line, so one call here raises both zoneUpdates and lineUpdates
        // by one.
        updateLine(WayModel());
    }
};
