#include "DemoData.h"

#include "DemoAccount.h"
#include "DemoGames.h"
#include "FakeService.h"

void installDemoData(FakeService &service)
{
    using Reply = FakeService::Reply;
    service.route("mac/config/testconnect", Reply::ok({{"api_domain", ""}, {"web_domain", ""}}));
    installDemoAccount(service);
    installDemoGames(service);
}
