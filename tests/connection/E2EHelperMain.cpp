// The helper of the whole-road tests: ZKHelper's own code with the installed
// paths (openvpn, ip, /etc/resolv.conf), except that only the connection test
// program may start it and its runtime folder is the one the test names in
// VELTO_E2E_RUNTIME_DIR (a folder under /run, so parallel runs never share
// the runner record), where the tests also put the tunnel runner of
// start/stop. Built for the tests only; never installed.

#include "CallerCheck.h"
#include "Helper.h"
#include "HelperConfig.h"
#include "LinuxNetwork.h"
#include "ProcessHygiene.h"
#include "ProcessRunner.h"
#include "SystemLinkQuery.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    // Read before the hygiene step empties the environment.
    const char *runtime = std::getenv("VELTO_E2E_RUNTIME_DIR");
    const std::string runtimeDir = runtime ? runtime : "";
    std::string why;
    if (!zkhelper::ProcessHygiene::apply(&why)) {
        const std::string line = "ZKHelper: " + why + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        return zkhelper::ExitFailed;
    }
    if (runtimeDir.rfind("/run/velto-e2e-", 0) != 0 || runtimeDir.find("..") != std::string::npos) {
        const std::string line = "ZKHelper: VELTO_E2E_RUNTIME_DIR must name a folder /run/velto-e2e-*\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        return zkhelper::ExitRefused;
    }
    zkhelper::HelperConfig config = zkhelper::HelperConfig::installed();
    config.runtimeDir = runtimeDir;
    config.stateDir = runtimeDir + "/state";
    config.tunnelRunner = runtimeDir + "/ZKProvider";
    config.allowedCallers = {VELTO_E2E_CLIENT};
    zkhelper::ProcessRunner runner;
    zkhelper::SystemLinkQuery links;
    zkhelper::LinuxNetwork network(runner, links, config);
    const std::vector<std::string> allowed = config.allowedCallers;
    zkhelper::Helper helper(config, network, [allowed] { return zkhelper::CallerCheck::parentIsAllowed(allowed); });
    return helper.runAndReport(std::vector<std::string>(argv + 1, argv + argc));
}
