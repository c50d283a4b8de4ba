#include "TunnelTestSupport.h"

#include "device/SetOperation.h"

namespace tunnel::test {
namespace {

TEST(EngineTest, TwoEnginesShakeHandsAndCarryPacketsBothWays)
{
    EnginePair pair;
    pair.start();
    const auto outbound = ipv4Packet("10.9.0.2", "10.9.0.1", 100);
    pair.clientTun.write(outbound);
    EXPECT_EQ(pair.serverTun.read(), outbound);

    const auto reply = ipv4Packet("10.9.0.1", "10.9.0.2", 1200, 0x11);
    pair.serverTun.write(reply);
    EXPECT_EQ(pair.clientTun.read(), reply);

    for (int i = 0; i < 200; ++i) {
        const auto packet = ipv4Packet("10.9.0.2", "10.9.0.1", 10 + i * 7, static_cast<std::uint8_t>(i));
        pair.clientTun.write(packet);
        ASSERT_EQ(pair.serverTun.read(), packet) << "packet " << i;
    }
    const auto peer = pair.client->peer();
    EXPECT_GT(peer->stats.txBytes.load(), 0u);
    EXPECT_GT(peer->stats.rxBytes.load(), 0u);
    EXPECT_TRUE(pair.clientShared.connectedReported.load());
}

} // namespace
} // namespace tunnel::test
