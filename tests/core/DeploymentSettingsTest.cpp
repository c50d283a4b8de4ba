/*
 * Checks how the process-wide settings object loads JSON: a bad file must return false, give an
 * error that names the file and the cause, and leave earlier values in place, while a good file is
 * read back by type.
 */
#include <gtest/gtest.h>

#include "CoreTestSupport.h"

#include <QFile>

#include "DeploymentSettings.h"
#include "TestEnv.h"

namespace {

using coretest::writeScratchFile;

} // namespace

TEST(DeploymentSettings, BadFilesGiveOneErrorNamingTheFileAndKeepValues)
{
    auto &s = DeploymentSettings::shared();
    s.setValues({{"sign_salt", "keep"}});
    struct Case { const char *name; QByteArray body; const char *why; };
    const Case cases[] = {
        {"missing.json", QByteArray(), "file not found"},
        {"broken.json", "{ not json", "not valid JSON"},
        {"list.json", "[1,2]", "top level"},
        {"bases.json", R"({"api_bases": "https://x/"})", "api_bases"},
    };
    for (const auto &c : cases) {
        // A null body marks the case whose file must not exist, so only its path is built; the
        // other bodies are written out first.
        const QString path = c.body.isNull() ? testenv::scratchDir() + "/" + c.name : writeScratchFile(c.name, c.body);
        QString error;
        EXPECT_FALSE(s.load(path, &error)) << c.name;
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.why))) << error.toStdString();
        EXPECT_EQ(s.string(SettingKey::SignSalt), QStringLiteral("keep"));
    }
}

TEST(DeploymentSettings, TypedReads)
{
    auto &s = DeploymentSettings::shared();
    const QString path = writeScratchFile("ok.json", R"({"api_bases":["https://a/","https://b/"],"allow_plain_http":true,"n":7})");
    ASSERT_TRUE(s.load(path));
    EXPECT_EQ(s.stringList(SettingKey::ApiBases), (QStringList{"https://a/", "https://b/"}));
    EXPECT_TRUE(s.boolean(SettingKey::AllowPlainHttp));
    EXPECT_EQ(s.integer("n"), 7);
    // The entry n is a number, so reading it as text gives the fallback and not "7".
    EXPECT_EQ(s.string("n", "fallback"), QStringLiteral("fallback"));
    EXPECT_EQ(s.path(), path);
}
