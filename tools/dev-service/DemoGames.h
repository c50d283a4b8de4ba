#pragma once

#include <string>

class FakeService;

// Where the demo lines lead. By default they name loopback addresses (a list
// to look at, no server behind it); a demo network with a real OpenVPN server
// points them at that server and gives its own route file.
struct DemoLineOptions
{
    std::string entrance;  // IPv4 address of every demo line; empty: the demo addresses
    int port = 1194;       // the lines' OpenVPN port
    std::string routeFile; // the lines' route file; empty: the demo route file
};

// The tunnel credentials every demo line carries.
inline constexpr char kDemoLineUser[] = "demo";
inline constexpr char kDemoLinePassword[] = "demo-line-password";

// The demo catalogue of the development service: the two game archives (made
// here, with the deployment's archive password), the game-files reply, the
// line trigger, a line list for every zone and its route file.
void installDemoGames(FakeService &service, const DemoLineOptions &lines = {});
