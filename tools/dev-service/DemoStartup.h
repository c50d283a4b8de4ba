#pragma once

class FakeService;

// The start-up side of the development service: the remote configuration
// (links, contacts, the heartbeat interval and two area addresses to measure),
// the version check (it offers the version the client already has, so no
// update box comes up) and the install report.
void installDemoStartup(FakeService &service);
