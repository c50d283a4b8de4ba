/*
 * Maps JSON replies into a CaptchaModel and writes a hand-filled model back to JSON, to show that
 * the two directions treat the code differently.
 */
#include <gtest/gtest.h>

#include "CaptchaModel.h"

// The phone takes only a JSON string; a code in the reply is never taken in.
TEST(CaptchaModel, PhoneTakesOnlyJsonStringsAndCodesAreDropped)
{
    struct Case { const char *json; const char *phone; const char *captcha; };
    const Case cases[] = {
        {R"({"phone":"138","captcha":"1234"})", "138", ""},
        {R"({"phone":138,"captcha":1234})", "", ""},
        {R"({"phone":null,"captcha":["1"]})", "", ""},
        {R"({})", "", ""},
    };
    for (const auto &c : cases) {
        const auto m = mapObject<CaptchaModel>(QString::fromUtf8(c.json));
        // A value of the wrong type still yields a model, only with an empty field.
        ASSERT_TRUE(m) << c.json;
        EXPECT_EQ(m->phone, QString::fromUtf8(c.phone)) << c.json;
        EXPECT_EQ(m->captcha, QString::fromUtf8(c.captcha)) << c.json;
    }
    // Writing keeps the code: toJson puts out both fields.
    CaptchaModel m;
    m.phone = QStringLiteral("1");
    m.captcha = QStringLiteral("2");
    EXPECT_EQ(toJson(m), (nlohmann::json{{"phone", "1"}, {"captcha", "2"}}));
}
