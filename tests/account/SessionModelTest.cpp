/*
 * Checks the two session records as plain data, without pages or a service. JSON text is mapped
 * into a record, a record is written back as JSON, and the remaining-time texts are computed from
 * second counts held as strings. Fields are strings throughout, so input of another JSON type must
 * leave the default in place.
 */
#include <gtest/gtest.h>

#include "LoginModel.h"
#include "TestEnv.h"
#include "UserInfoModel.h"

namespace {

TEST(SessionModelTest, EmptyRecordsMeanNobodySignedIn)
{
    const LoginModel login;
    // The ids default to "0" rather than to an empty string, so an isEmpty() test on them does not
    // detect a missing user.
    EXPECT_EQ(login.member_id, "0");
    EXPECT_TRUE(login.phone.isEmpty() && login.pass.isEmpty() && login.token.isEmpty());
    const UserInfoModel info;
    EXPECT_EQ(info.user_id, "0");
    EXPECT_TRUE(info.vip_lefttime_stamp.isEmpty() && info.vip_is_stopped.isEmpty());
}

TEST(SessionModelTest, FieldsTakeOnlyJsonStrings)
{
    const auto login = mapObject<LoginModel>(QStringLiteral(
        R"({"member_id": 42, "phone": "138", "pass": null, "token": ["t"]})"));
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->member_id, "0"); // a number leaves the field as it was
    EXPECT_EQ(login->phone, "138");
    EXPECT_TRUE(login->pass.isEmpty());
    EXPECT_TRUE(login->token.isEmpty());

    const auto info = mapObject<UserInfoModel>(QStringLiteral(
        R"({"user_id": "7", "vip_lefttime_stamp": 3600, "lefttime_stamp": "60", "is_sign": "1", "vip_is_stopped": "1"})"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->user_id, "7");
    EXPECT_TRUE(info->vip_lefttime_stamp.isEmpty());
    EXPECT_EQ(info->lefttime_stamp, "60");
    EXPECT_TRUE(info->is_sign.isEmpty()) << "is_sign is never mapped";
    EXPECT_EQ(info->vip_is_stopped, "1");
}

TEST(SessionModelTest, RecordsAreWrittenAsStrings)
{
    LoginModel login;
    login.member_id = QStringLiteral("10001");
    login.token = QStringLiteral("abc");
    const nlohmann::json j = toJson(login);
    EXPECT_EQ(j, (nlohmann::json{{"member_id", "10001"}, {"phone", ""}, {"pass", ""}, {"token", "abc"}}));

    const nlohmann::json info = toJson(UserInfoModel());
    // The exact count means that a field added to or removed from the written record must be
    // matched here.
    EXPECT_EQ(info.size(), 11u);
    EXPECT_FALSE(info.contains("is_sign"));
    for (const auto &[key, value] : info.items())
        EXPECT_TRUE(value.is_string()) << key;
}

TEST(SessionModelTest, RemainingTimeTexts)
{
    struct Case
    {
        const char *seconds;
        const char *text;
    };
    // 90061 is 86400 + 3600 + 60 + 1, and the odd second is dropped. Days and hours that are zero
    // are left out, but minutes stay: 864030 is ten days and 30 seconds, giving "10天0分". Under a
    // minute still counts as time left; zero, negative and unreadable values count as expired.
    const Case cases[] = {
        {"", "已到期，请充值"},
        {"0", "已到期，请充值"},
        {"-30", "已到期，请充值"},
        {"abc", "已到期，请充值"},
        {"90061", "1天1小时1分"},     // one day, one hour, one minute and one second
        {"3600", "1小时0分"},
        {"59", "0分"},
        {"90061.9", "1天1小时1分"},   // the integer part counts
        {"864030", "10天0分"},
    };
    for (const Case &c : cases) {
        UserInfoModel info;
        info.vip_lefttime_stamp = QString::fromUtf8(c.seconds);
        info.lefttime_stamp = QString::fromUtf8(c.seconds);
        EXPECT_EQ(info.vipRemainingText(), QString::fromUtf8(c.text)) << c.seconds;
        EXPECT_EQ(info.remainingText(), QString::fromUtf8(c.text)) << c.seconds;
    }
}

} // namespace
