// Rules of the content pages that need no window: the query of an address,
// the invitation log's outcome text, day texts, which pictures are taken and
// the device description of the feedback.

#include <gtest/gtest.h>

#include <QByteArray>

#include "ContentFixture.h"
#include "ContentSupport.h"
#include "FeedbackRequest.h"
#include "InviteLogModel.h"
#include "PictureUpload.h"
#include "SpotLightManager.h"

using namespace contenttest;

TEST(QueryParameters, EachQueryGivesItsDictionary)
{
    using Dict = QHash<QString, QString>;
    struct Row
    {
        const char *address;
        Dict expected;
    };
    const Row rows[] = {
        {"https://pay.example/return", {}},
        {"https://pay.example/return?", {}},
        {"https://pay.example/return?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"https://pay.example/return?a=1=2", {}},
        {"https://pay.example/return?flag", {}},
        {"https://pay.example/return?a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"https://pay.example/return?a=", {{"a", ""}}},
        {"https://pay.example/return?=b", {{"", "b"}}},
        {"https://pay.example/return?a=x+y%20z", {{"a", "x y z"}}},
        {"https://pay.example/return?a=1%262", {{"a", "1&2"}}},
        {"https://pay.example/return?a=1+%zz", {{"a", "1+%zz"}}},
        {"https://pay.example/return?a=1&a=2", {{"a", "2"}}},
        {"https://pay.example/return?%61=1", {{"%61", "1"}}},
        {"https://pay.example/return?name=%E4%BD%A0%E5%A5%BD", {{"name", "你好"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(queryParameters(QString::fromUtf8(row.address)), row.expected);
    }
    // The address of a navigation as the web view reports it (the web payment
    // page's return link): the same dictionary for every query the URL parser
    // keeps as written. Two it has rewritten before anyone reads it: an
    // escaped unreserved character comes decoded, a malformed escape comes
    // with its "%" escaped.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.address);
        const QUrl url(QString::fromUtf8(row.address));
        if (url.toString(QUrl::FullyEncoded) == QString::fromUtf8(row.address))
            EXPECT_EQ(queryParameters(url), row.expected);
    }
    EXPECT_EQ(queryParameters(QUrl(QStringLiteral("bxpay://r?%61=1"))), (Dict{{"a", "1"}}));
    EXPECT_EQ(queryParameters(QUrl(QStringLiteral("bxpay://r?a=1+%zz"))), (Dict{{"a", "1 %zz"}}));
    const QHash<QString, QString> fromUrl = queryParameters(QUrl(QStringLiteral("https://pay.example/r?a=1&b=x+y#top")));
    EXPECT_EQ(fromUrl, (QHash<QString, QString>{{"a", "1"}, {"b", "x y"}}));
}

TEST(InviteLogRows, TheOutcomeTextFollowsStatusAndReward)
{
    struct Row
    {
        const char *status;
        const char *reward;
        const char *text;
    };
    const Row rows[] = {
        {"0", "86400", "邀请无效"},       {"1", "0", "邀请成功"},
        {"1", "3600", "邀请成功,奖励1小时"}, {"1", "86399", "邀请成功,奖励23小时"},
        {"1", "86400", "邀请成功,奖励1天"}, {"1", "59", "邀请成功,奖励0分钟"},
        {"00", "120", "邀请成功,奖励2分钟"}, {"", "abc", "邀请成功,奖励0分钟"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.status) + "/" + row.reward);
        InviteLogModel m;
        m.status = QString::fromUtf8(row.status);
        m.reward_times = QString::fromUtf8(row.reward);
        EXPECT_EQ(m.statusText(), QString::fromUtf8(row.text));
    }
}

TEST(InviteLogRows, OnlyStringsAreTakenFromTheReply)
{
    InviteLogListModel list;
    const nlohmann::json reply = nlohmann::json::parse(
        R"({"list":[{"phone":"138","status":0,"reward_times":3600,"created_at":"2020-03-05 08:09:10"},
                    {"phone":139,"status":"0","reward_times":"0","created_at":""}]})");
    ASSERT_TRUE(VQMap::read(reply, list));
    ASSERT_EQ(list.list.size(), 2u);
    EXPECT_EQ(list.list[0].status, QString()); // a number is not taken: the row reads as a success
    EXPECT_EQ(list.list[0].statusText(), QStringLiteral("邀请成功,奖励0分钟"));
    EXPECT_EQ(list.list[1].phone, QString());
    EXPECT_EQ(list.list[1].statusText(), QStringLiteral("邀请无效"));
}

TEST(DayTexts, ADateThatDoesNotReadIsShownAsGiven)
{
    EXPECT_EQ(content::dayOf(QStringLiteral("2020-03-05 08:09:10")), QStringLiteral("2020-03-05"));
    EXPECT_EQ(content::dayOf(QString()), QString());
    EXPECT_EQ(content::dayOf(QStringLiteral("yesterday")), QStringLiteral("yesterday"));
}

TEST(WebAddresses, OnlyHttpAndHttpsWithAHostOpen)
{
    const struct
    {
        const char *text;
        bool opens;
    } rows[] = {
        {"https://www.example.com/a?b=1", true}, {"http://127.0.0.1:8080/x", true},
        {"", false}, {"www.example.com", false}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false}, {"ftp://example.com/x", false}, {"https://", false},
        {"velto://open", false}, {"http://exa mple.com", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(!content::webAddress(QString::fromUtf8(row.text)).isEmpty(), row.opens);
    }
}

TEST(PictureChecks, TheTimeTextIsSecondsWithTheirFraction)
{
    const QString text = PictureUpload::timeText();
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    EXPECT_TRUE(ok) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('e')));
    EXPECT_NEAR(seconds, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 5.0);
}

TEST(FeedbackDevice, TheClientInfoIsBase64OfTheTwelveKeys)
{
    const QByteArray json = QByteArray::fromBase64(FeedbackRequest::clientInfo().toLatin1());
    const nlohmann::json object = nlohmann::json::parse(json.toStdString(), nullptr, false);
    ASSERT_TRUE(object.is_object());
    for (const char *key : {"brand", "model", "APILevel", "networkType", "channel", "country", "manufacturer",
                            "versionCode", "systemName", "systemVersion", "isEmulator", "isTablet"})
        EXPECT_TRUE(object.contains(key)) << key;
    EXPECT_EQ(object.size(), 12u);
    EXPECT_FALSE(FeedbackRequest::clientInfo().contains(QLatin1Char('\n')));
}

TEST(SpotLight, TheFlagIsShownUntilClearedAndStaysClearedAfterARestart)
{
    StoreFile file;
    {
        auto store = file.open();
        SpotLightManager first(store.get());
        EXPECT_TRUE(first.needShow);
        first.needShow = false;
        first.save();
    }
    auto store = file.open();
    EXPECT_FALSE(SpotLightManager(store.get()).needShow);
    EXPECT_EQ(store->string(QStringLiteral("SpotLightKey")), QStringLiteral("false"));
}
