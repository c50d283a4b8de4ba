#include "SystemVPN.h"

#include <QMutex>

namespace {

QMutex g_mutex;
SystemVPN::StopTunnel &handlerSlot()
{
    static SystemVPN::StopTunnel handler;
    return handler;
}

} // namespace

void SystemVPN::setStopTunnelHandler(StopTunnel handler)
{
    QMutexLocker lock(&g_mutex);
    handlerSlot() = std::move(handler);
}

void SystemVPN::stopTunnel()
{
    StopTunnel handler;
    {
        QMutexLocker lock(&g_mutex);
        handler = handlerSlot();
    }
    if (handler)
        handler();
}
