#include "DemoData.h"

#include "DemoAccount.h"
#include "DemoConnection.h"
#include "DemoSecondSet.h"
#include "DemoContent.h"
#include "DemoStartup.h"
#include "FakeService.h"

void installDemoData(FakeService &service, const DemoLineOptions &lines)
{
    using Reply = FakeService::Reply;
    service.route("mac/config/testconnect", Reply::ok({{"api_domain", ""}, {"web_domain", ""}}));
    installDemoStartup(service);
    installDemoSecondSet(service, installDemoAccount(service));
    installDemoGames(service, lines);
    installDemoConnection(service);
    installDemoContent(service);
}
