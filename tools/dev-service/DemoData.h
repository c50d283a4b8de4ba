#pragma once

#include "DemoGames.h"

#include <memory>

class DemoAccount;
class FakeService;

// Fills the fake service with what the development service offers: the
// start-up replies, the demo account, games and lines (leading where lines
// says), and the connection replies.
// Returns the demo account's state.
std::shared_ptr<DemoAccount> installDemoData(FakeService &service, const DemoLineOptions &lines = {});
