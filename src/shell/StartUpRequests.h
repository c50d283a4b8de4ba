#pragma once

// The start-up requests: looks for a working API base and, once one answers,
// sets up the reachability monitor and asks for the user information, the
// remote configuration, the game files, the version check and the install
// report, in this order, without waiting for any reply. Returns at once.
// While no base answers, every network change tries the bases again.
// Main thread; run once per launch.
void startUpRequests();

// The host name the reachability monitor is made for.
inline constexpr const char *kReachabilityHost = "www.baidu.com";
