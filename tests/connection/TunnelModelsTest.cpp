/*
 * Checks the stored JSON forms of the connection models and the small pieces around them: strict
 * decoding, the key pair, the domain lookup, once-only blocks and the stop request. Some tests
 * touch process-wide state, namely the registered lookup, the shared VPN object and the used
 * tokens. They put it back at their end or work with fresh tokens, so that they do not depend on
 * each other's order.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUuid>

#include "BtBridge.h"
#include "KeyModel.h"
#include "LinuxVPNManager.h"
#include "OVConfigModel.h"
#include "PerformOnce.h"
#include "TunnelModel.h"
#include "VPN.h"

TEST(TunnelModel, DefaultsEncodeToEighteenMembers)
{
    const nlohmann::json j = TunnelModel{}.encode();
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), 2u);
    const nlohmann::json &bt = j.at("btModel");
    // The count pins the stored form: a member added to or dropped from encode fails here even
    // while the values below still hold.
    EXPECT_EQ(bt.size(), 18u);
    EXPECT_EQ(bt.at("ts"), 1531224896);
    EXPECT_EQ(bt.at("interval_time"), 50);
    EXPECT_EQ(bt.at("device_type"), 3);
    EXPECT_EQ(bt.at("vpnRouteSwitchState"), "1");
    EXPECT_EQ(bt.at("addressPrefixLength"), 8);
    EXPECT_EQ(bt.at("is_iOS"), 1);
    EXPECT_EQ(bt.at("their_public"), "");
    EXPECT_EQ(j.at("neModel"), (nlohmann::json{{"routeTable", ""}}));
}

TEST(TunnelModel, RoundTripAndStrictDecoding)
{
    TunnelModel m;
    m.btModel.endpoint = QStringLiteral("198.51.100.10:51820");
    m.btModel.netmask = -1;
    // Beyond the 32-bit range, so the round trip shows that this member keeps a 64-bit value.
    m.btModel.listenPort = 5000000000LL;
    m.neModel.routeTable = QStringLiteral("10.0.0.0/8");
    const nlohmann::json j = m.encode();
    EXPECT_EQ(TunnelModel::decode(j), m);

    const struct
    {
        // Each row spoils one thing in a copy of an encoding that was just decoded, so a refusal
        // comes from that change. 4294967296 is 2 to the power of 32, one more than even an
        // unsigned 32-bit number holds.
        const char *name;
        std::function<void(nlohmann::json &)> change;
    } broken[] = {
        {"missing member", [](nlohmann::json &x) { x["btModel"].erase("sign"); }},
        {"text as number", [](nlohmann::json &x) { x["btModel"]["endpoint"] = 5; }},
        {"number as text", [](nlohmann::json &x) { x["btModel"]["ts"] = "1531224896"; }},
        {"32-bit member too large", [](nlohmann::json &x) { x["btModel"]["netmask"] = 4294967296LL; }},
        {"fraction", [](nlohmann::json &x) { x["btModel"]["is_add"] = 1.5; }},
        {"missing neModel", [](nlohmann::json &x) { x.erase("neModel"); }},
        {"routeTable null", [](nlohmann::json &x) { x["neModel"]["routeTable"] = nullptr; }},
        {"not an object", [](nlohmann::json &x) { x = nlohmann::json::array(); }},
    };
    for (const auto &b : broken) {
        nlohmann::json copy = j;
        b.change(copy);
        EXPECT_FALSE(TunnelModel::decode(copy).has_value()) << b.name;
    }
}

TEST(ConnectionModels, StoredFormsOfTheKeyAndTunnelRecords)
{
    KeyModel k;
    k.privateKey = QStringLiteral("p");
    k.publickey = QStringLiteral("q");
    EXPECT_EQ(toJson(k), (nlohmann::json{{"privateKey", "p"}, {"publickey", "q"}}));

    OVConfigModel o;
    o.gateway = QStringLiteral("192.0.2.1");
    o.ovTunAddress = QStringLiteral("10.8.0.2");
    // The name is left out of the stored form, so it is empty after the way back.
    o.ovTunName = QStringLiteral("tun0");
    const nlohmann::json j = toJson(o);
    EXPECT_EQ(j, (nlohmann::json{{"gateway", "192.0.2.1"}, {"ovTunAddress", "10.8.0.2"}}));
    const auto back = mapObject<OVConfigModel>(j);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->ovTunName.isEmpty());
}

TEST(BtBridge, KeyPairComesFromTheTunnelCore)
{
    const QString pair = BtBridge::GetPriAndPubKey();
    // Two base64 texts of 32 bytes each: 43 characters and one padding sign, so the pair with its
    // comma is 89 characters long.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9+/]{43}=,[A-Za-z0-9+/]{43}=$"));
    // A mismatch prints only the length, which keeps the private key out of the test log.
    EXPECT_TRUE(form.match(pair).hasMatch()) << pair.size();
}

TEST(BtBridge, DomainLookupGoesToTheRegisteredCore)
{
    // Before a lookup is registered the answer is an empty text.
    EXPECT_EQ(BtBridge::GetDomain(QStringLiteral("n"), std::nullopt, true), QString());
    BtBridge::setDomainLookup([](const std::optional<QString> &name, const std::optional<QString> &key, bool flag) {
        return name.value_or(QStringLiteral("-")) + QLatin1Char('|') + key.value_or(QStringLiteral("absent"))
            + QLatin1Char('|') + (flag ? QStringLiteral("1") : QStringLiteral("0"));
    });
    EXPECT_EQ(BtBridge::GetDomain(QStringLiteral("n"), std::nullopt, true), QStringLiteral("n|absent|1"));
    EXPECT_EQ(BtBridge::GetDomain(std::nullopt, QStringLiteral("k"), false), QStringLiteral("-|k|0"));
    // An empty function takes the lookup away again, so that later tests in this process do not
    // reach the lambda.
    BtBridge::setDomainLookup({});
}

TEST(PerformOnce, RunsABlockOncePerToken)
{
    // Used tokens are remembered, so a random one keeps a repeated run in the same process from
    // finding it spent.
    const QString token = QUuid::createUuid().toString();
    int runs = 0;
    EXPECT_TRUE(performOnce(token, [&] { ++runs; }));
    EXPECT_FALSE(performOnce(token, [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    // A fresh token each time runs every time (the launch step's use).
    EXPECT_TRUE(performOnce(QUuid::createUuid().toString(), [&] { ++runs; }));
    EXPECT_EQ(runs, 2);
    // A block may use another token.
    const QString outer = QUuid::createUuid().toString();
    EXPECT_TRUE(performOnce(outer, [&] { performOnce(outer + QStringLiteral("-inner"), [&] { ++runs; }); }));
    EXPECT_EQ(runs, 3);
}

TEST(VPNHolder, StopWithoutAConfigurationDoesNothing)
{
    VPN::shared().vpnManager().stopVPNTunnel(); // the sign-out's request returns at once

    struct Counting : VPNManager
    {
        int stops = 0;
        void stopVPNTunnel() override { ++stops; }
    };
    // The test keeps its own share of the object, so the count can be read directly.
    auto counting = std::make_shared<Counting>();
    VPN::shared().setVpnManagerForTesting(counting);
    VPN::shared().vpnManager().stopVPNTunnel();
    EXPECT_EQ(counting->stops, 1);
    // Null brings back the default manager, as the cast confirms, and keeps later tests off the
    // counting one.
    VPN::shared().setVpnManagerForTesting(nullptr);
    EXPECT_NE(dynamic_cast<LinuxVPNManager *>(&VPN::shared().vpnManager()), nullptr);
}
