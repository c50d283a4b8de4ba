#pragma once

class FakeService;

// The connection side of the development service: it takes the heartbeat of
// a running tunnel, its start report and the client's error reports, and
// answers each with success (so a demo tunnel stays up for as long as the
// user keeps it).
void installDemoConnection(FakeService &service);
