#include "DemoPurchases.h"

#include "DemoAccount.h"
#include "FakeGateway.h"
#include "FakeService.h"
#include "FakeShop.h"

std::shared_ptr<FakeShop> installDemoPurchases(FakeService &service, FakeGateway &gateway,
                                               const std::shared_ptr<DemoAccount> &account)
{
    std::shared_ptr<FakeShop> shop = FakeShop::install(service, gateway);
    std::weak_ptr<DemoAccount> weak = account;
    shop->onPaid([weak](const std::string &token, long long days) {
        if (const auto a = weak.lock())
            a->addDaysForToken(token, days);
    });
    return shop;
}
