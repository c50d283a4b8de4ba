/*
 * Checks the log masking from both sides: the text that comes back must have lost its secrets and
 * kept its ordinary values, so neither a masker that does nothing nor one that blanks everything
 * would pass. JSON text goes through redactJsonText, while parameter and header maps go through
 * describe. For one-time codes the URL decides first: the answer of isSignInCall is handed to
 * describe as its second argument.
 */
#include <gtest/gtest.h>

#include "LogRedaction.h"
#include "TestEnv.h"

// Each row: a JSON text that holds secret values (tagged SECRET...) and plain
// values (tagged PLAIN...). After redaction no secret may be left and every
// plain value must still be there.
TEST(LogRedaction, SecretMembersAreMaskedWhateverTheirType)
{
    struct Case
    {
        const char *name;
        const char *json;
        // Looked for as substrings of the whole output, not at a JSON path, so a value is caught
        // wherever it ends up. A number such as 987654321 is listed by its digits.
        std::vector<const char *> secrets;
        std::vector<const char *> plain;
    };
    // Masking by key has to cover whatever lies under that key: with private_key as an object,
    // both "SECRET1" and the number 2048 must go, while "public" beside it stays.
    const Case cases[] = {
        {"text token", R"({"token":"SECRET1","name":"PLAIN1"})", {"SECRET1"}, {"PLAIN1"}},
        {"token as a list", R"({"token":["SECRET1","SECRET2"],"name":"PLAIN1"})", {"SECRET1", "SECRET2"}, {"PLAIN1"}},
        {"private key as an object", R"({"private_key":{"pem":"SECRET1","bits":2048},"public":"PLAIN1"})", {"SECRET1", "2048"},
         {"PLAIN1"}},
        {"password as a number", R"({"password":987654321,"count":"PLAIN1"})", {"987654321"}, {"PLAIN1"}},
        {"pass as a list of objects", R"({"pass":[{"v":"SECRET1"},{"w":["SECRET2"]}],"x":"PLAIN1"})",
         {"SECRET1", "SECRET2"}, {"PLAIN1"}},
        {"nested at depth", R"({"a":[{"b":{"Authorization":{"k":"SECRET1"}}},"PLAIN1"]})", {"SECRET1"}, {"PLAIN1"}},
        {"tunnel user name", R"({"account":"SECRET1","member_id":"PLAIN1"})", {"SECRET1"}, {"PLAIN1"}},
        {"tunnel user name in a list", R"([{"Account":["SECRET1"]},{"line":"PLAIN1"}])", {"SECRET1"}, {"PLAIN1"}},
        {"secret in a list at top level", R"([{"token":{"t":"SECRET1"}},"PLAIN1"])", {"SECRET1"}, {"PLAIN1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = LogRedaction::redactJsonText(QString::fromUtf8(c.json));
        for (const char *secret : c.secrets)
            EXPECT_FALSE(out.contains(QLatin1String(secret))) << secret << " in " << out.toStdString();
        for (const char *plain : c.plain)
            EXPECT_TRUE(out.contains(QLatin1String(plain))) << plain << " missing from " << out.toStdString();
        // Output that merely dropped the secret members would satisfy the checks above, so the
        // mask itself must be present too.
        EXPECT_TRUE(out.contains(LogRedaction::kMask)) << out.toStdString();
    }
}

TEST(LogRedaction, ParametersAndHeadersMaskTheTunnelUserName)
{
    const QString params = LogRedaction::describe(QVariantMap{{"account", "tunnel-user-7"}, {"line_id", "42"}});
    EXPECT_FALSE(params.contains(QStringLiteral("tunnel-user-7"))) << params.toStdString();
    EXPECT_TRUE(params.contains(QStringLiteral("42")));
    const QString headers = LogRedaction::describe(QMap<QString, QString>{{"Authorization", "abc"}, {"Lang", "zh-cn"}});
    EXPECT_FALSE(headers.contains(QStringLiteral("abc")));
    EXPECT_TRUE(headers.contains(QStringLiteral("zh-cn")));
}

// Calls whose "code" or "captcha" is a one-time code: the first set's sign-in,
// code and reset calls, and every call of the second set's shared path.
TEST(LogRedaction, OneTimeCodesAreMaskedOnTheCallsThatCarryThem)
{
    const struct
    {
        const char *url;
        bool signIn;
    } rows[] = {
        {"http://127.0.0.1:1/mac/member/login", true},
        {"http://127.0.0.1:1/mac/member/send_code", true},
        {"http://127.0.0.1:1/mac/User/ResetPassword", true},
        {"http://127.0.0.1:1/mac/Index/Index", true},
        {"http://127.0.0.1:1/mac/game/GetGameFiles", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url);
        const bool signIn = LogRedaction::isSignInCall(QString::fromLatin1(row.url));
        EXPECT_EQ(signIn, row.signIn);
        // The map is the same for each row, so only the flag can change the result: 4821 is gone
        // when signIn is true and still readable for GetGameFiles.
        const QString params = LogRedaction::describe(QVariantMap{{"captcha", "4821"}, {"phone", "13800138000"}}, signIn);
        EXPECT_EQ(params.contains(QStringLiteral("4821")), !row.signIn) << params.toStdString();
    }
}
