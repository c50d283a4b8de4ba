#pragma once

#include "GameZoneModel.h"
#include "WayModel.h"

// What lines and games need of the main window: its current game zone and
// line, and the two calls that change them (the main window retitles its
// game label and line button). The application shell registers the main
// window at start-up; until then, and in tests, a plain holder in memory
// stands in.
class LineChoiceHost
{
public:
    virtual ~LineChoiceHost() = default;

    // The current line; an empty ip means that no line is chosen.
    virtual WayModel wayModel() const = 0;
    // The current zone; game_id -1 means that no game is chosen.
    virtual GameZoneModel gameModel() const = 0;
    // Makes the line the current one.
    virtual void updateLine(const WayModel &line) = 0;
    // Makes the zone the current one and clears the current line.
    virtual void updateGameZone(const GameZoneModel &zone) = 0;

    // The registered host, or the built-in holder. Main thread only.
    static LineChoiceHost &shared();
    // nullptr goes back to the built-in holder (which is then emptied).
    static void setShared(LineChoiceHost *host);
};
