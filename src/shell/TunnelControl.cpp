/*
 * Hands out the registered control or, when none is set, a real one created on first use and then
 * kept.
 */
#include "TunnelControl.h"

#include "HelpManagerControl.h"

namespace {

TunnelControl *g_control = nullptr;

TunnelControl &realControl()
{
    static HelpManagerControl *control = new HelpManagerControl;
    return *control;
}

} // namespace

TunnelControl &TunnelControl::shared()
{
    return g_control ? *g_control : realControl();
}

void TunnelControl::setShared(TunnelControl *control)
{
    g_control = control;
}
