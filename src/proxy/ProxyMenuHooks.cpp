/*
 * Keeps two process-wide callbacks through which other code can ask for a redraw without knowing
 * the menu object. With no callback set, a request does nothing.
 */
#include "ProxyMenuHooks.h"

namespace {
std::function<void()> &servers()
{
    static std::function<void()> f;
    return f;
}
std::function<void()> &mode()
{
    static std::function<void()> f;
    return f;
}
} // namespace

void ProxyMenuHooks::setRefreshers(std::function<void()> serversMenu, std::function<void()> modeMenu)
{
    servers() = std::move(serversMenu);
    mode() = std::move(modeMenu);
}

void ProxyMenuHooks::refreshServersMenu()
{
    if (servers())
        servers()();
}

void ProxyMenuHooks::refreshModeMenu()
{
    if (mode())
        mode()();
}
