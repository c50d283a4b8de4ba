/*
 * Checks the process-wide holder of an optional ConfigModel, and how JSON is mapped into that
 * model. The holder test sets and clears a model through ConfigManager, while the model tests call
 * mapObject directly and leave the holder alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ConfigManager.h"

TEST(ConfigManager, SharedHolderIsOneAndStartsEmpty)
{
    EXPECT_EQ(&ConfigManager::shared(), &ConfigManager::shared());
    // Holds only if no earlier test in the process has left a config behind.
    EXPECT_FALSE(ConfigManager::shared().config().has_value());

    ConfigModel model;
    // The default is 1, so reading back 0 proves that this model was stored and not a fresh one.
    model.is_Check = 0;
    ConfigManager::shared().setConfig(model);
    ASSERT_TRUE(ConfigManager::shared().config());
    EXPECT_EQ(ConfigManager::shared().config()->is_Check, 0);
    // Clearing also returns the shared holder to the empty state the test began with.
    ConfigManager::shared().setConfig(std::nullopt);
    EXPECT_FALSE(ConfigManager::shared().config());
}

TEST(ConfigModel, EmptyObjectGivesDefaults)
{
    const auto m = mapObject<ConfigModel>(nlohmann::json::object());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->companyContent.isEmpty());
    EXPECT_TRUE(m->share_info.empty());
    EXPECT_TRUE(m->activity_info.empty());
    EXPECT_TRUE(m->pay_tips.isEmpty() && m->pay_desc.isEmpty() && m->pay_tips_new.isEmpty());
    EXPECT_FALSE(m->pay_control);
    // A missing key therefore reads as 1, unlike an explicit 0.
    EXPECT_EQ(m->is_Check, 1);
}

TEST(ConfigModel, KeysAndValues)
{
    // Each row brings its own check because the rows look at different fields. The company_content
    // pair shows that the JSON key differs from the field name: companyContent as a key is
    // ignored.
    struct Case { const char *json; std::function<void(const ConfigModel &)> check; };
    const Case cases[] = {
        {R"({"is_Check":0})", [](const ConfigModel &m) { EXPECT_EQ(m.is_Check, 0); }},
        {R"({"is_Check":"2"})", [](const ConfigModel &m) { EXPECT_EQ(m.is_Check, 2); }},
        {R"({"companyContent":"c"})", [](const ConfigModel &m) { EXPECT_TRUE(m.companyContent.isEmpty()); }},
        {R"({"company_content":"c"})", [](const ConfigModel &m) { EXPECT_EQ(m.companyContent, QStringLiteral("c")); }},
        {R"({"pay_control":true,"pay_tips":"t","pay_desc":"d","pay_tips_new":"n"})",
         [](const ConfigModel &m) {
             EXPECT_TRUE(m.pay_control);
             EXPECT_EQ(m.pay_tips, QStringLiteral("t"));
             EXPECT_EQ(m.pay_desc, QStringLiteral("d"));
             EXPECT_EQ(m.pay_tips_new, QStringLiteral("n"));
         }},
        {R"({"share_info":[{"title":"T"}]})",
         [](const ConfigModel &m) {
             // ASSERT leaves the lambda before the index below could run past an empty list.
             ASSERT_EQ(m.share_info.size(), 1u);
             EXPECT_EQ(m.share_info[0].title, QStringLiteral("T"));
             EXPECT_TRUE(m.share_info[0].content.isEmpty());
             EXPECT_TRUE(m.share_info[0].link_url.isEmpty());
         }},
        {R"({"activity_info":[{"id":5,"title":"a","desc":"d"},{"id":"6"}]})",
         [](const ConfigModel &m) {
             ASSERT_EQ(m.activity_info.size(), 2u);
             EXPECT_EQ(m.activity_info[0].id, 5);
             EXPECT_EQ(m.activity_info[0].desc, QStringLiteral("d"));
             // A number written as a string is converted, so "6" becomes 6, and an item without a
             // title is kept.
             EXPECT_EQ(m.activity_info[1].id, 6);
             EXPECT_TRUE(m.activity_info[1].title.isEmpty());
         }},
        {R"({"share_info":"not a list","activity_info":null})",
         [](const ConfigModel &m) {
             // A string or null in place of a list gives an empty list, and the object as a whole
             // still maps.
             EXPECT_TRUE(m.share_info.empty());
             EXPECT_TRUE(m.activity_info.empty());
         }},
    };
    for (const auto &c : cases) {
        // The checks inside the lambdas print no case name, so the trace adds the JSON to their
        // failures.
        SCOPED_TRACE(c.json);
        const auto m = mapObject<ConfigModel>(QString::fromUtf8(c.json));
        ASSERT_TRUE(m);
        c.check(*m);
    }
}
