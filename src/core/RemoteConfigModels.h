/*
 * Maps the JSON records of the service to plain structs and back through VQMap. Each record has
 * one mapping() for both directions: when reading, the strictmap helpers set a field only if its
 * key is present with the expected JSON type, and otherwise the field keeps its value; when
 * writing, they hand the field straight to the map. A wrongly typed value therefore costs only its
 * own field, not the whole record.
 */
#pragma once

#include <QString>
#include <vector>

#include "VQMappable.h"

// Field readers that take a value only when its JSON type matches.
namespace strictmap {
// No conversion takes place: a version_code of "120" is taken, while the number 120 or a null
// leaves the field as it was.
inline void text(VQMap &map, const char *key, QString &field)
{
    if (!map.isReading()) {
        map(key, field);
        return;
    }
    const auto &src = map.source();
    auto it = src.find(key);
    if (it != src.end() && it->is_string())
        field = QString::fromStdString(it->get<std::string>());
}
// Integers and fractions both count as numbers, so 60 and 60.5 are taken. The text "60" is not,
// and pingtime would stay at 90.
inline void number(VQMap &map, const char *key, double &field)
{
    if (!map.isReading()) {
        map(key, field);
        return;
    }
    const auto &src = map.source();
    auto it = src.find(key);
    if (it != src.end() && it->is_number())
        field = it->get<double>();
}
// A parsed array replaces the whole vector instead of adding to it. With a missing key, another
// JSON type or a failed parse, the old content stays.
template <typename T>
void list(VQMap &map, const char *key, std::vector<T> &field)
{
    if (!map.isReading()) {
        map(key, field);
        return;
    }
    const auto &src = map.source();
    auto it = src.find(key);
    if (it == src.end() || !it->is_array())
        return;
    if (auto parsed = mapArray<T>(*it))
        field = std::move(*parsed);
}
} // namespace strictmap

// One area of the service, with its measured latency ("35ms").
struct AreaIP
{
    QString id;
    QString ip;
    // RemoteConfigManager overwrites this when a probe finishes; until then it holds what the
    // service sent, or nothing.
    QString ping;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "area_id", id);
        strictmap::text(map, "area_ip", ip);
        strictmap::text(map, "ping", ping);
    }
};

// One entry of the latency parameter sent with the line-list request.
struct ReqAreaIP
{
    // Filled from an AreaIP, but written under shorter keys: what came in as "area_id" goes out as
    // "id".
    QString id;
    QString ip;
    QString ping;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "id", id);
        strictmap::text(map, "ip", ip);
        strictmap::text(map, "ping", ping);
    }
};

// The remote configuration record.
struct MyConfig
{
    // Seconds, stored as received; heartbeatInterval() applies the limits when it is read.
    double pingtime = 90.0;
    QString service_qq, qq_group, register_reward, official_website, wechat_qrcode, ad_tip_btn_img, ad_tip_btn_url,
        sign_rule_tip, activity_rule_img, service_url, contact_title_1, contact_text_1, contact_url_1, contact_title_2,
        contact_text_2, contact_url_2, contact_title_3, contact_text_3, contact_url_3, http, software_instruction,
        customer_pc, buysite;
    // Read as text, so a real JSON array under this key would be skipped and leave it empty.
    // getConfig() parses it into area_ip.
    QString areaList;                // raw JSON text of the area list (key "area_ip")
    std::vector<AreaIP> area_ip;     // the parsed list with measured latencies (not mapped)

    void mapping(VQMap &map)
    {
        strictmap::number(map, "pingtime", pingtime);
        // The table points at the members of this very record, so it must be built on each call; a
        // static table would keep writing into the first record mapped.
        const std::pair<const char *, QString *> texts[] = {
            {"service_qq", &service_qq}, {"qq_group", &qq_group}, {"register_reward", &register_reward},
            {"official_website", &official_website}, {"wechat_qrcode", &wechat_qrcode},
            {"ad_tip_btn_img", &ad_tip_btn_img}, {"ad_tip_btn_url", &ad_tip_btn_url},
            {"sign_rule_tip", &sign_rule_tip}, {"activity_rule_img", &activity_rule_img},
            {"service_url", &service_url}, {"contact_title_1", &contact_title_1},
            {"contact_text_1", &contact_text_1}, {"contact_url_1", &contact_url_1},
            {"contact_title_2", &contact_title_2}, {"contact_text_2", &contact_text_2},
            {"contact_url_2", &contact_url_2}, {"contact_title_3", &contact_title_3},
            {"contact_text_3", &contact_text_3}, {"contact_url_3", &contact_url_3}, {"http", &http},
            {"software_instruction", &software_instruction}, {"customer_pc", &customer_pc}, {"buysite", &buysite},
            {"area_ip", &areaList},
        };
        for (const auto &[key, field] : texts)
            strictmap::text(map, key, *field);
    }
};

// RemoteConfigManager reads this record from the store under bootKey, with a default-made one as
// the fallback.
struct BootPageModel
{
    QString img_url;
    QString target_url;
    // Kept as text, so a number sent by the service leaves "0" in place.
    QString time = QStringLiteral("0");
    void mapping(VQMap &map)
    {
        strictmap::text(map, "img_url", img_url);
        strictmap::text(map, "target_url", target_url);
        strictmap::text(map, "time", time);
    }
};

// The entry type of the banner list that RemoteConfigManager keeps and hands out as copies.
struct ADModel
{
    QString img_url, target_url, type;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "img_url", img_url);
        strictmap::text(map, "target_url", target_url);
        strictmap::text(map, "type", type);
    }
};

// Wraps the entries because they sit under a "list" key, not at the top of the JSON.
struct ADListModel
{
    std::vector<ADModel> list;
    void mapping(VQMap &map) { strictmap::list(map, "list", list); }
};

// Key-value form of remote settings (kept with the records; unused).
struct RemoteConfigModel
{
    QString keyword, value;
    void mapping(VQMap &map)
    {
        strictmap::text(map, "keyword", keyword);
        strictmap::text(map, "value", value);
    }
};

struct RemoteConfigListModel
{
    std::vector<RemoteConfigModel> list;
    void mapping(VQMap &map) { strictmap::list(map, "list", list); }
};

// One published client version.
struct VersionModel
{
    QString describe;     // release notes (HTML)
    QString version_code; // build number as text
    QString download_url;
    QString type;         // "1": forced
    void mapping(VQMap &map)
    {
        // Two keys differ from their fields: "content" fills describe and "file_url" fills
        // download_url.
        strictmap::text(map, "content", describe);
        strictmap::text(map, "version_code", version_code);
        strictmap::text(map, "file_url", download_url);
        strictmap::text(map, "type", type);
    }
};

// Also the reply type of the install report, where only the arrival of an object counts. Without a
// "version_list" array the list stays empty, and the version check ends without an offer.
struct VersionListModel
{
    std::vector<VersionModel> list;
    void mapping(VQMap &map) { strictmap::list(map, "version_list", list); }
};
