// ZKHelper: the client's privileged helper. Runs as root (installed setuid
// root, runnable by the velto group only), carries out one command per run.

#include "CallerCheck.h"
#include "Helper.h"
#include "HelperConfig.h"
#include "HelperLock.h"
#include "ProcessHygiene.h"
#include "ProcessRunner.h"

#ifdef __APPLE__
#include "MacNetwork.h"
#else
#include "LinuxNetwork.h"
#include "SystemLinkQuery.h"
#endif

#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    const zkhelper::HelperConfig config = zkhelper::HelperConfig::installed();
    std::string why;
    // What can be refused from the arguments alone, and a run beyond the
    // caller's slots, is refused before the helper takes root rights in full.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    zkhelper::HelperResult early = zkhelper::HelperResult::ok();
    if (!zkhelper::ProcessHygiene::apply(&why, [&] {
            early = zkhelper::Helper::precheck(arguments);
            std::string busy;
            if (early.isOk() && !zkhelper::HelperLock::takeRunSlot(config.runtimeDir, config.callerUid, config.runSlots, &busy))
                early = zkhelper::HelperResult::refused(busy);
            return early.isOk();
        })) {
        if (!early.isOk())
            return zkhelper::Helper::report(early);
        const std::string line = "ZKHelper: " + why + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        return zkhelper::ExitFailed;
    }
    zkhelper::ProcessRunner runner;
#ifdef __APPLE__
    zkhelper::MacNetwork network(runner);
#else
    zkhelper::SystemLinkQuery links;
    zkhelper::LinuxNetwork network(runner, links, config);
#endif
    const std::vector<std::string> allowed = config.allowedCallers;
    zkhelper::Helper helper(config, network, [allowed] { return zkhelper::CallerCheck::parentIsAllowed(allowed); });
    return helper.runAndReport(arguments);
}
