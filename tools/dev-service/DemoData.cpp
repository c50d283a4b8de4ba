#include "DemoData.h"

#include "DemoAccount.h"
#include "DemoConnection.h"
#include "DemoSecondSet.h"
#include "DemoContent.h"
#include "DemoStartup.h"
#include "FakeService.h"

std::shared_ptr<DemoAccount> installDemoData(FakeService &service, const DemoLineOptions &lines)
{
    using Reply = FakeService::Reply;
    service.route("mac/config/testconnect", Reply::ok({{"api_domain", ""}, {"web_domain", ""}}));
    installDemoStartup(service);
    std::shared_ptr<DemoAccount> account = installDemoAccount(service);
    installDemoSecondSet(service, account);
    installDemoGames(service, lines);
    installDemoConnection(service);
    installDemoContent(service);
    return account;
}
