#pragma once

#include <memory>

class DemoAccount;
class FakeGateway;
class FakeService;
class FakeShop;

// The purchase side of the development service: the fake shop on the
// service's routes, its payment addresses from the fake gateway, and paid
// orders and redeemed codes adding their days to the signed-in account.
std::shared_ptr<FakeShop> installDemoPurchases(FakeService &service, FakeGateway &gateway,
                                               const std::shared_ptr<DemoAccount> &account);
