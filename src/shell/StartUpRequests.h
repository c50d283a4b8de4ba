#pragma once

// The start-up requests: looks for a working API base and, once one answers,
// sets up the reachability monitor and asks for the user information, the
// remote configuration, the game files, the version check and the install
// report, in this order, without waiting for any reply. Returns at once.
// Main thread; run once per launch.
void startUpRequests();

// While no base answers, every network change tries the bases again. Run
// once the main window is on screen (asking the system for its network
// monitor takes a while). Main thread; later calls do nothing.
void watchNetworkForFailover();

// The host name the reachability monitor is made for.
inline constexpr const char *kReachabilityHost = "www.baidu.com";
