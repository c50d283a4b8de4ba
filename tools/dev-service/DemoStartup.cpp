#include "DemoStartup.h"

#include "DemoContent.h"
#include "FakeService.h"

void installDemoStartup(FakeService &service)
{
    using Reply = FakeService::Reply;
    // The area list travels as JSON text inside the configuration.
    const std::string areas = R"([{"area_id":"1","area_ip":"127.0.0.1"},{"area_id":"2","area_ip":"127.0.0.2"}])";
    service.route("mac/Config/GetConfig", [&service, areas](const FakeService::Request &) {
        nlohmann::json config = {{"pingtime", 90},
                             {"buysite", "https://www.example.com/velto/buy"},
                             {"customer_pc", "https://www.example.com/velto/support"},
                             {"official_website", "https://www.example.com/velto"},
                             {"service_url", "https://www.example.com/velto/qq"},
                             {"software_instruction", "选择游戏和线路后点击开始加速"},
                             {"area_ip", areas}};
        config.update(nlohmann::json::parse(demoContentConfigFields(service.baseUrl().toStdString())));
        return Reply::ok(config);
    });
    service.route("mac/version/update", [](const FakeService::Request &request) {
        const std::string current = request.params.value(QStringLiteral("version_code")).toString().toStdString();
        return Reply::ok({{"version_list", nlohmann::json::array({{{"content", "<p>当前已是最新版本</p>"},
                                                                   {"version_code", current},
                                                                   {"file_url", "https://www.example.com/velto/download"},
                                                                   {"type", "0"}}})}});
    });
    service.route("mac/channel/install", Reply::ok(nlohmann::json::object()));
}
