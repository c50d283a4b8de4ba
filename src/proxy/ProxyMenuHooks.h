#pragma once

#include <functional>

// The proxy menu's redraws, which subscriptions and the ping test call
// after they changed the profiles (set by the menu's owner; none: nothing).
namespace ProxyMenuHooks {
void setRefreshers(std::function<void()> serversMenu, std::function<void()> modeMenu);
void refreshServersMenu();
void refreshModeMenu();
} // namespace ProxyMenuHooks
