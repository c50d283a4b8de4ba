#pragma once

class FakeService;

// The demo catalogue of the development service: the two game archives (made
// here, with the deployment's archive password), the game-files reply, the
// line trigger, a line list for every zone and its route file.
void installDemoGames(FakeService &service);
