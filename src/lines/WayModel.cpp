#include "WayModel.h"

namespace {

void text(VQMap &map, const char *key, QString &field)
{
    if (!map.isReading()) {
        map(key, field);
        return;
    }
    const nlohmann::json &source = map.source();
    const auto it = source.find(key);
    if (it != source.end() && it->is_string())
        field = QString::fromStdString(it->get<std::string>());
}

} // namespace

QString WayModel::pingText() const
{
    return ping.isEmpty() ? QString() : ping + QStringLiteral("ms");
}

QString WayModel::selectionKey() const
{
    return group_id + line_id + ip + name;
}

void WayModel::mapping(VQMap &map)
{
    text(map, "group_id", group_id);
    text(map, "type", type);
    text(map, "name", name);
    text(map, "describe", describe);
    text(map, "entrance_ip", ip);
    text(map, "use_limit", use_limit);
    text(map, "line_id", line_id);
    text(map, "ping", ping);
    text(map, "mode", mode);
    text(map, "port", port);
    text(map, "username", username);
    text(map, "password", password);
    text(map, "route_url", route_url);
    text(map, "route_md5", route_md5);
    text(map, "is_black", is_black);
    text(map, "dedicated_id", dedicated_id);
    text(map, "entrance_id", entrance_id);
    text(map, "export_id", export_id);
}
