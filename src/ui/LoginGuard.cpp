#include "LoginGuard.h"

#include "BaseVC.h"
#include "HUD.h"
#include "Localized.h"

namespace {

struct Hooks
{
    std::function<bool()> network;
    std::function<bool()> user;
    std::function<BaseVC *()> loginPage;
};

Hooks &hooks()
{
    static Hooks h;
    return h;
}

} // namespace

void LoginGuard::setNetworkProbe(std::function<bool()> networkAvailable)
{
    hooks().network = std::move(networkAvailable);
}

void LoginGuard::setUserProbe(std::function<bool()> userPresent)
{
    hooks().user = std::move(userPresent);
}

void LoginGuard::setLoginPageFactory(std::function<BaseVC *()> factory)
{
    hooks().loginPage = std::move(factory);
}

void LoginGuard::reset()
{
    hooks() = Hooks();
}

bool LoginGuard::networkAvailable()
{
    return hooks().network ? hooks().network() : true;
}

bool LoginGuard::userPresent()
{
    return hooks().user ? hooks().user() : false;
}

BaseVC *LoginGuard::makeLoginPage()
{
    return hooks().loginPage ? hooks().loginPage() : nullptr;
}

bool checkNetworkAndLogin(bool showLogin)
{
    const char *key = nullptr;
    if (!LoginGuard::networkAvailable()) {
        key = "please check the network";
    } else if (LoginGuard::userPresent()) {
        return true;
    } else if (showLogin) {
        if (BaseVC *page = LoginGuard::makeLoginPage())
            page->show(false, true);
        return false;
    } else {
        key = "please sign in";
    }
    auto *hud = new HUD(QStringLiteral("正在请求..."));
    hud->show(Localized::string(key), nullptr, HUD::UIStyle::text(), true, 1.0);
    return false;
}
