// The configuration lines and the device records they change.
#include "TunnelTestSupport.h"

#include <unistd.h>

#include "device/SetOperation.h"

namespace tunnel::test {
namespace {

// Each test gets two new random key pairs and a device of its own on a manual clock, then feeds
// configuration lines to SetOperation and reads the result back from the device. SetOperation
// answers an empty string on success and the error text otherwise. Line order matters, because
// later lines build on the key and the peer that earlier ones set.
struct ConfigurationTest : ::testing::Test {
    KeyPair own = KeyPair::generate();
    KeyPair their = KeyPair::generate();
    std::vector<int> reportedFds;
    // Declared after reportedFds, so it is destroyed first: its socketOpened callback writes to
    // that list through this.
    std::unique_ptr<Device> device;

    void SetUp() override
    {
        DeviceOptions options = optionsWith(std::make_shared<ManualClock>());
        options.events.socketOpened = [this](int fd) { reportedFds.push_back(fd); };
        device = Device::NewDevice(nullptr, options);
    }
    void TearDown() override
    {
        device->Close();
        // The descriptors handed to socketOpened are closed here, by the fixture, once the device
        // has been closed.
        for (int fd : reportedFds)
            ::close(fd);
    }
    // own_private comes first: own_public is checked against it, and a peer made before it has no
    // usable shared secret.
    std::vector<std::string> keys() const
    {
        return {"own_private=" + base64(own.privateKey), "own_public=" + base64(own.publicKey),
                "their_public=" + base64(their.publicKey)};
    }
};

TEST_F(ConfigurationTest, TheHostsSixLinesLeaveOneConfiguredPeer)
{
    const auto placeholder = device->peer();
    EXPECT_EQ(placeholder, nullptr);
    auto lines = keys();
    // These three lines act on the current peer, so they must follow their_public; without one
    // they answer "no peer".
    lines.insert(lines.end(), {"endpoint=127.0.0.1:9", "allowed_ip=0.0.0.0/0", "persistent_keepalive_interval=15"});
    ASSERT_EQ(SetOperation(*device, lines), "");
    const auto peer = device->peer();
    ASSERT_NE(peer, nullptr);
    crypto::Key shared;
    // The secret is computed here from the raw keys, so the device's stored value is compared with
    // a result it did not supply.
    crypto::x25519(shared, own.privateKey, their.publicKey);
    EXPECT_EQ(peer->handshake.precomputedStaticStatic, shared);
    EXPECT_EQ(peer->persistentKeepaliveInterval.load(), 15);
    EXPECT_EQ(peer->queue.nonce.size(), 1u) << "0 -> 15 queues a keepalive at once";
    EXPECT_EQ(reportedFds.size(), 1u) << "the new socket goes to the host";
    EXPECT_EQ(device->savedEndpoint(), "127.0.0.1:9");
    const std::uint8_t any[4] = {203, 0, 113, 5};
    EXPECT_EQ(device->allowedips().LookupIPv4(any), peer);
    EXPECT_EQ(device->LookupPeer(KeyPair::generate().publicKey), peer) << "single peer: the key is not consulted";
}

TEST_F(ConfigurationTest, FailingLinesAnswerTheirText)
{
    const std::string key = base64(own.privateKey);
    // Each row's last line is the one that fails; the lines before it only prepare the device. The
    // key of 40 characters plus "AA==" decodes to 30 + 1 = 31 bytes, one short of a key, and
    // "AAAA" to 3. In "own_private =" the space belongs to the name, which makes it an unknown
    // one.
    struct Row {
        std::vector<std::string> lines;
        std::string starts;
    } rows[] = {
        {{"own_private"}, "Failed to unmarshal:own_private"},
        {{"own_private =" + key}, "Invalid UAPI key (device configuration):own_private =" + key},
        {{"listen_port=51820"}, "Invalid UAPI key (device configuration):listen_port=51820"},
        {{"own_private=not base64!"}, "Failed to set own_private:"},
        {{"own_private=" + key.substr(0, 40) + "AA=="}, "Failed to set own_private:Hex string does not fit the slice"},
        {{"their_public=AAAA"}, "Failed to get peer by public_key:Hex string does not fit the slice"},
        {{"endpoint=127.0.0.1:9"}, "Failed to set endpoint:no peer"},
        {{"allowed_ip=0.0.0.0/0"}, "Failed to set allowed_ip:no peer"},
        {{"persistent_keepalive_interval=15"}, "Failed to set persistent_keepalive_interval:no peer"},
        {{"their_public=" + base64(their.publicKey), "endpoint=vpn.example.com:51820"},
         "Failed to set endpoint:Failed to parse IP address: vpn.example.com"},
        {{"their_public=" + base64(their.publicKey), "endpoint=127.0.0.1"}, "Failed to set endpoint:address 127.0.0.1: missing port"},
        {{"their_public=" + base64(their.publicKey), "persistent_keepalive_interval=70000"},
         "Failed to set persistent_keepalive_interval:strconv.ParseUint: parsing \"70000\": value out of range"},
        {{"their_public=" + base64(their.publicKey), "allowed_ip=10.0.0.0/33"}, "Failed to set allowed_ip:"},
        {{"own_private=" + key, "own_public=" + base64(their.publicKey)},
         "Failed to get peer by public_key:public key does not match own_private"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.lines.back());
        // A new device for each row: a peer left by an earlier row would make the "no peer" rows
        // succeed.
        auto fresh = Device::NewDevice(nullptr, optionsWith(std::make_shared<ManualClock>()));
        const std::string result = SetOperation(*fresh, row.lines);
        // Only the beginning is compared, so a row may leave out the detail that follows the
        // colon.
        EXPECT_EQ(result.substr(0, row.starts.size()), row.starts) << result;
        fresh->Close();
    }
}

TEST_F(ConfigurationTest, AKeyEndingInEqualsStaysWhole)
{
    // 32 bytes make 44 Base64 characters, the last one "=" padding. The line therefore holds two
    // equals signs and must be split at the first one only.
    EXPECT_EQ(base64(own.privateKey).back(), '=');
    EXPECT_EQ(SetOperation(*device, {"own_private=" + base64(own.privateKey)}), "");
    EXPECT_EQ(device->privateKey(), own.privateKey);
}

TEST_F(ConfigurationTest, TheSamePeerKeyKeepsThePeerAndAnotherReplacesIt)
{
    ASSERT_EQ(SetOperation(*device, keys()), "");
    const auto first = device->peer();
    ASSERT_EQ(SetOperation(*device, {"their_public=" + base64(their.publicKey), "allowed_ip=0.0.0.0/0"}), "");
    EXPECT_EQ(device->peer(), first);
    const KeyPair other = KeyPair::generate();
    ASSERT_EQ(SetOperation(*device, {"their_public=" + base64(other.publicKey), "allowed_ip=0.0.0.0/0"}), "");
    const auto second = device->peer();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->handshake.remoteStatic, other.publicKey);
    const std::uint8_t any[4] = {198, 51, 100, 1};
    EXPECT_EQ(device->allowedips().LookupIPv4(any), second) << "the old peer's ranges left with it";
}

TEST_F(ConfigurationTest, EveryEndpointLineBuildsANewSocket)
{
    auto lines = keys();
    lines.push_back("endpoint=127.0.0.1:9");
    ASSERT_EQ(SetOperation(*device, lines), "");
    const auto first = device->conn();
    ASSERT_EQ(SetOperation(*device, {"endpoint=127.0.0.1:9"}), "");
    // The endpoint text is the same as before, yet the socket must be another one, with a local
    // port of its own.
    EXPECT_NE(device->conn(), first);
    EXPECT_NE(device->conn()->localAddress().port(), 0);
    EXPECT_EQ(reportedFds.size(), 2u);
}

// A new device has no peer standing in for the configured one (there is
// nothing to remove); what own_public removes is a peer it shares no secret
// with: one made before the device had its private key.
TEST_F(ConfigurationTest, OwnPublicWithoutPrivateKeyRemovesThePeerItSharesNoSecretWith)
{
    EXPECT_EQ(device->peer(), nullptr) << "a new device has no peer";
    ASSERT_EQ(SetOperation(*device, {"their_public=" + base64(their.publicKey)}), "");
    const auto early = device->peer();
    ASSERT_NE(early, nullptr);
    // With a private key set, an own_public that does not match is an error; without one the line
    // succeeds and drops the peer.
    ASSERT_EQ(SetOperation(*device, {"own_public=" + base64(own.publicKey)}), "");
    EXPECT_EQ(device->peer(), nullptr) << "a peer with a zero static-static secret must go";
    ASSERT_EQ(SetOperation(*device, keys()), "");
    ASSERT_NE(device->peer(), nullptr);
    EXPECT_NE(device->peer(), early) << "the configured peer is a new one";
}

} // namespace
} // namespace tunnel::test
