#pragma once

#include <functional>

class BaseVC;

// What checkNetworkAndLogin needs from higher subsystems, registered by them
// at start-up (tests register fakes):
// - the network probe: false when the reachability monitor exists and reports
//   no connection (without a probe the network counts as available);
// - the user probe: whether the account store holds a signed-in user record
//   (without one nobody is signed in);
// - the sign-in page factory: a new sign-in page to present.
class LoginGuard
{
public:
    static void setNetworkProbe(std::function<bool()> networkAvailable);
    static void setUserProbe(std::function<bool()> userPresent);
    static void setLoginPageFactory(std::function<BaseVC *()> factory);
    static void reset();

    static bool networkAvailable();
    static bool userPresent();
    static BaseVC *makeLoginPage();
};

// True when the network is available and a user is signed in. Otherwise it
// tells the user (a 1-second text HUD over the main window: "please check the
// network" or "please sign in"), or, without a user and with showLogin,
// presents the sign-in page instead; then false. Never blocks.
bool checkNetworkAndLogin(bool showLogin);
