/*
 * Ends two leftover helper programs, then restores the desktop's proxy, on the caller's thread or
 * a pool thread.
 */
#include "ProxyLeftovers.h"

#include <QThreadPool>

#include "AgentControl.h"
#include "LaunchAgentUtils.h"
#include "ProxyConfHelper.h"

void ProxyLeftovers::cleanUp()
{
    AgentControl::endLeftover(QStringLiteral("velto-ss-local"), LaunchAgentUtils::ssLocalProgram());
    AgentControl::endLeftover(QStringLiteral("velto-privoxy"), LaunchAgentUtils::privoxyProgram());
    // The result is dropped here; the call gives its own notices.
    ProxyConfHelper::restoreLeftoverDesktop();
}

void ProxyLeftovers::cleanUpInBackground()
{
    QThreadPool::globalInstance()->start([] { cleanUp(); });
}
