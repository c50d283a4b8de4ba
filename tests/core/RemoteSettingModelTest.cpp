/*
 * Checks how JSON objects are mapped to the settings, area, ping and version models, and what each
 * model holds when fields are absent. Several defaults depend on the image host in the shared
 * deployment settings, so a test sets that host before it builds a model that it checks for the
 * image address. Some fields are left out of the mapping on purpose or use a JSON key that differs
 * from the field name, and the tests pin this down for reading and, in places, for writing back.
 */
#include <gtest/gtest.h>

#include "AppAreaPing.h"
#include "AreaModel.h"
#include "DeploymentSettings.h"
#include "PingInfoModel.h"
#include "RemoteManager.h"
#include "RemotePinModel.h"
#include "RemoteSettingModel.h"
#include "UpdateManager.h"
#include "Version.h"

namespace {

// Replaces all deployment settings, not just the host. A JSON null leaves the key out entirely,
// which differs from an empty or non-text value; those are stored as given so that their handling
// can be tested.
void setImageHost(const nlohmann::json &host)
{
    nlohmann::json values = nlohmann::json::object();
    if (!host.is_null())
        values[SettingKey::ImageHost] = host;
    DeploymentSettings::shared().setValues(values);
}

} // namespace

TEST(RemoteSettingModel, EmptyObjectGivesDefaults)
{
    // Must come before the mapping, because the default image address is worked out from the host
    // while the model is being built.
    setImageHost("img.example.com");
    const auto m = mapObject<RemoteSettingModel>(nlohmann::json::object());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->is_domestic, 1);
    EXPECT_EQ(m->app_images_url, QStringLiteral("https://img.example.com/mobile/images/"));
    EXPECT_EQ(m->pay_height_ios.height, 0.0f);
    EXPECT_TRUE(m->share_param.url.isEmpty());
    EXPECT_TRUE(m->share_param.image.isEmpty());
    EXPECT_TRUE(m->share_param.text.isEmpty());
    EXPECT_TRUE(m->appAreaPingArray.empty());
    EXPECT_EQ(m->banner_delay, 0);
    EXPECT_EQ(m->charge_mode, 0);
    EXPECT_EQ(m->iap_product_examine, 0);
    EXPECT_TRUE(m->invite_url.isEmpty());
}

TEST(RemoteSettingModel, ImageBaseUrlIsHttpsOnTheConfiguredHost)
{
    struct Case { nlohmann::json host; const char *expected; };
    // The result is always https on the bare host: an http scheme is replaced, surrounding spaces
    // and one trailing slash are dropped, letters become lower case and a port is kept. A path,
    // user name, query or inner space makes the whole value unusable and gives empty text rather
    // than a partly repaired address.
    const Case cases[] = {
        {"img.example.com", "https://img.example.com/mobile/images/"},
        {"http://img.example.com", "https://img.example.com/mobile/images/"},
        {"http://img.example.com/", "https://img.example.com/mobile/images/"},
        {"img.example.com:8443", "https://img.example.com:8443/mobile/images/"},
        {"  IMG.example.com ", "https://img.example.com/mobile/images/"},
        {nullptr, ""},
        {"", ""},
        {42, ""},
        {"img.example.com/other", ""},
        {"user@img.example.com", ""},
        {"img.example.com?x=1", ""},
        {"bad host", ""},
        {"http://", ""},
    };
    for (const auto &c : cases) {
        setImageHost(c.host);
        EXPECT_EQ(RemoteSettingModel::defaultImagesUrl(), QString::fromUtf8(c.expected)) << c.host.dump();
        // A newly built model must take the same address, so the field default and the static
        // function cannot drift apart.
        EXPECT_EQ(RemoteSettingModel().app_images_url, QString::fromUtf8(c.expected)) << c.host.dump();
    }
}

TEST(RemoteSettingModel, AreasAreReadOnlyFromAppAreaId)
{
    setImageHost(nullptr);
    const nlohmann::json areas = nlohmann::json::array({
        {{"area_id", "1"}, {"area_ip", "1.1.1.1"}},
        {{"area_id", "2"}, {"area_ip", "2.2.2.2"}},
    });
    const auto fromKey = mapObject<RemoteSettingModel>(nlohmann::json{{"app_area_id", areas}});
    ASSERT_TRUE(fromKey);
    ASSERT_EQ(fromKey->appAreaPingArray.size(), 2u);
    EXPECT_EQ(fromKey->appAreaPingArray[1].id, QStringLiteral("2"));
    EXPECT_EQ(fromKey->appAreaPingArray[1].ip, QStringLiteral("2.2.2.2"));

    // The C++ field name is not a JSON key: a list sent under it is ignored without failing the
    // mapping.
    const auto fromFieldName = mapObject<RemoteSettingModel>(nlohmann::json{{"appAreaPingArray", areas}});
    ASSERT_TRUE(fromFieldName);
    EXPECT_TRUE(fromFieldName->appAreaPingArray.empty());

    // Written back under the same key.
    EXPECT_EQ(toJson(*fromKey)["app_area_id"].size(), 2u);
    EXPECT_FALSE(toJson(*fromKey).contains("appAreaPingArray"));
}

TEST(RemoteSettingModel, FullObjectFillsEveryField)
{
    // Several values differ from the defaults in a telling way: is_domestic is 0 where the default
    // is 1, so a zero that was sent must not be mistaken for a missing field, and app_images_url
    // replaces the address derived from the host.
    const auto m = mapObject<RemoteSettingModel>(nlohmann::json{
        {"invite_url", "https://i/"}, {"pay_height_ios", {{"height", 12.5}}}, {"bind_tip", "b"},
        {"online_service_url", "https://o/"}, {"share_param", {{"url", "u"}, {"image", "im"}, {"text", "t"}}},
        {"app_images_url", "https://cdn/"}, {"banner_delay", 5}, {"charge_mode", 2}, {"is_domestic", 0},
        {"app_confusion_ip", "9.9.9.9"}, {"iap_product_examine", 1}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->invite_url, QStringLiteral("https://i/"));
    EXPECT_FLOAT_EQ(m->pay_height_ios.height, 12.5f);
    EXPECT_EQ(m->bind_tip, QStringLiteral("b"));
    EXPECT_EQ(m->online_service_url, QStringLiteral("https://o/"));
    EXPECT_EQ(m->share_param.image, QStringLiteral("im"));
    EXPECT_EQ(m->app_images_url, QStringLiteral("https://cdn/"));
    EXPECT_EQ(m->banner_delay, 5);
    EXPECT_EQ(m->charge_mode, 2);
    EXPECT_EQ(m->is_domestic, 0);
    EXPECT_EQ(m->app_confusion_ip, QStringLiteral("9.9.9.9"));
    EXPECT_EQ(m->iap_product_examine, 1);
}

TEST(RemoteSettingModel, InstancesNeverShareNestedModels)
{
    // The nested models must be held by value. If two instances pointed to a common default
    // object, changing one would show up in the other, and a copy would write through to its
    // source.
    RemoteSettingModel a;
    RemoteSettingModel b;
    a.pay_height_ios.height = 3.0f;
    a.share_param.text = QStringLiteral("changed");
    EXPECT_EQ(b.pay_height_ios.height, 0.0f);
    EXPECT_TRUE(b.share_param.text.isEmpty());
    RemoteSettingModel copy = a;
    copy.share_param.text = QStringLiteral("copy");
    EXPECT_EQ(a.share_param.text, QStringLiteral("changed"));
}

TEST(AppAreaPing, PingIsNeverMapped)
{
    // The reply offers a ping of 33, yet the field keeps 0 and is also missing when the model is
    // written out. List entries are converted one by one, so the text "3" becomes 3.0.
    const auto m = mapObject<AppAreaPing>(nlohmann::json{
        {"area_id", "7"}, {"area_ip", "7.7.7.7"}, {"ping", 33.0}, {"list", {1.5, 2, "3"}}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, QStringLiteral("7"));
    EXPECT_EQ(m->ip, QStringLiteral("7.7.7.7"));
    EXPECT_EQ(m->ping, 0.0f);
    EXPECT_EQ(m->list, (std::vector<float>{1.5f, 2.0f, 3.0f}));
    EXPECT_FALSE(toJson(*m).contains("ping"));
}

TEST(PingInfoModel, ListIsNeverMapped)
{
    // The list stays empty whether an array, a text or null is sent, and none of these makes the
    // mapping fail. Here ping is text and is mapped, unlike the numeric ping of AppAreaPing.
    for (const nlohmann::json &list : {nlohmann::json::array({"a", "b"}), nlohmann::json("a"), nlohmann::json(nullptr)}) {
        const auto m = mapObject<PingInfoModel>(nlohmann::json{{"id", "1"}, {"ip", "1.1.1.1"}, {"ping", "20"}, {"list", list}});
        ASSERT_TRUE(m);
        EXPECT_EQ(m->id, QStringLiteral("1"));
        EXPECT_EQ(m->ip, QStringLiteral("1.1.1.1"));
        EXPECT_EQ(m->ping, QStringLiteral("20"));
        EXPECT_TRUE(m->list.isEmpty()) << list.dump();
    }
}

TEST(LegacyModels, EmptyObjectsGiveDefaults)
{
    const auto v = mapObject<Version>(nlohmann::json::object());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->vercode, 0);
    EXPECT_EQ(v->state, 0);
    EXPECT_TRUE(v->vername.isEmpty() && v->app_url.isEmpty() && v->log.isEmpty());

    // The version code is sent as the text "12" and must arrive as the number 12, so numeric text
    // is converted for this field.
    const auto full = mapObject<Version>(nlohmann::json{{"vercode", "12"}, {"vername", "1.2"}, {"app_url", "u"}, {"log", "l"}, {"state", 2}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->vercode, 12);
    EXPECT_EQ(full->vername, QStringLiteral("1.2"));
    EXPECT_EQ(full->state, 2);

    const auto area = mapObject<AreaModel>(nlohmann::json{{"area_id", "3"}, {"area_ip", "3.3.3.3"}});
    ASSERT_TRUE(area);
    EXPECT_EQ(area->area_id, QStringLiteral("3"));
    EXPECT_EQ(area->area_ip, QStringLiteral("3.3.3.3"));

    // The manager builds its setting member on construction, so the host has to be in place first
    // for the image address to be filled.
    setImageHost("img.example.com");
    const RemoteManager manager;
    EXPECT_EQ(manager.setting.is_domestic, 1);
    EXPECT_EQ(manager.setting.app_images_url, QStringLiteral("https://img.example.com/mobile/images/"));
    // The callback starts out empty, so code that calls it has to test it first.
    EXPECT_FALSE(manager.refreshPingSuccessBlock);
    EXPECT_EQ(RemotePinModel{}.pinCount, 0);
    EXPECT_EQ(UpdateManager{}.vc, nullptr);
}
