#pragma once

#include "DemoGames.h"

class FakeService;

// Fills the fake service with what the development service offers: the
// start-up replies, the demo account, games and lines (leading where lines
// says), and the connection replies.
void installDemoData(FakeService &service, const DemoLineOptions &lines = {});
