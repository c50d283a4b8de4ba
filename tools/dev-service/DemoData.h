#pragma once

class FakeService;

// Fills the fake service with the demo account, games and lines that the
// development service offers.
void installDemoData(FakeService &service);
