#include "DemoConnection.h"

#include "FakeService.h"

void installDemoConnection(FakeService &service)
{
    using Reply = FakeService::Reply;
    for (const char *path : {"mac/member/PingLink", "mac/server/Start", "mac/Report/ErrorLog"})
        service.route(path, Reply::ok(nlohmann::json::object()));
}
