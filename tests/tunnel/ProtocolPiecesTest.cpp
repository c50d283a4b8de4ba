// The small building blocks: replay window, TAI64N, rate limiter, cookies,
// allowed IPs, message sizes and padding.
#include "TunnelTestSupport.h"

#include <arpa/inet.h>
#include <cstring>

#include "device/AllowedIPs.h"
#include "device/CookieChecker.h"
#include "device/Messages.h"
#include "device/Timer.h"
#include "ratelimiter/Ratelimiter.h"
#include "replay/ReplayFilter.h"
#include "tai64n/Timestamp.h"

namespace tunnel::test {
namespace {

constexpr std::uint64_t kLimit = RejectAfterMessages;

TEST(TimerTest, DeleteAndRearmFireOnlyAtTheLatestDeadline)
{
    // The data path deletes and re-arms with every batch: a deleted timer
    // never fires, a re-armed one fires once at its latest deadline, and a
    // stopped one leaves nothing on the clock.
    auto clock = std::make_shared<ManualClock>();
    int fired = 0;
    Timer timer(clock, [&] { ++fired; });
    timer.Mod(std::chrono::seconds(10));
    clock->advance(std::chrono::seconds(4));
    timer.Del();
    EXPECT_FALSE(timer.IsPending());
    clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(fired, 0) << "deleted";

    timer.Mod(std::chrono::seconds(10)); // due at 24 s
    clock->advance(std::chrono::seconds(3));
    timer.Del();
    timer.Mod(std::chrono::seconds(10)); // due at 27 s
    clock->advance(std::chrono::seconds(9));
    EXPECT_EQ(fired, 0) << "re-armed after a delete: the first deadline passed idle";
    EXPECT_TRUE(timer.IsPending());
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.IsPending());

    timer.Mod(std::chrono::seconds(10));
    timer.Del();
    timer.Mod(std::chrono::seconds(2)); // earlier than the entry on the clock
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(fired, 2);
    clock->advance(std::chrono::seconds(20));
    EXPECT_EQ(fired, 2);

    timer.Mod(std::chrono::seconds(5));
    timer.Del();
    timer.Stop();
    EXPECT_EQ(clock->pendingCount(), 0u);
    timer.Mod(std::chrono::seconds(1));
    clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(fired, 2) << "stopped for good";
}

TEST(ReplayFilterTest, AcceptsEachCounterOnceInsideTheWindow)
{
    struct Step {
        std::uint64_t counter;
        bool accepted;
        const char *why;
    };
    const std::vector<std::vector<Step>> tables = {
        {{0, true, "first"}, {0, false, "replayed"}, {1, true, "next"}},
        {{5000, true, "jump"}, {3016, true, "1984 behind"}, {3016, false, "again"}, {3015, false, "1985 behind"}},
        {{0, true, "first"}, {1000000, true, "jump beyond the ring"}, {999000, true, "inside new window"},
         {999000, false, "again"}},
        {{kLimit, false, "at the limit"}, {kLimit - 1, true, "below the limit"}},
        {{100, true, "out of order"}, {99, true, "earlier"}, {101, true, "later"}, {99, false, "again"}},
        {{64 * 300, true, "ring wrapped"}, {64 * 300 - 1984, true, "edge"}, {64 * 300 - 1985, false, "past edge"}},
    };
    for (std::size_t t = 0; t < tables.size(); ++t) {
        ReplayFilter filter;
        filter.Init();
        for (const Step &step : tables[t]) {
            SCOPED_TRACE(testing::Message() << "table " << t << ": " << step.why << " (" << step.counter << ")");
            EXPECT_EQ(filter.ValidateCounter(step.counter, kLimit), step.accepted);
        }
    }
}

TEST(TimestampTest, LabelAndWhitenedNanoseconds)
{
    const auto at = WallTime(std::chrono::seconds(1'700'000'000)) + std::chrono::nanoseconds(123'456'789);
    const Timestamp stamp = Timestamp::FromWallTime(at);
    EXPECT_EQ(hex(stamp.bytes), "400000006553f10a" "07000000"); // 123456789 & 0xff000000 = 0x07000000
    const Timestamp later = Timestamp::FromWallTime(at + std::chrono::seconds(1));
    EXPECT_TRUE(later.After(stamp));
    EXPECT_FALSE(stamp.After(later));
    const Timestamp sameSlot = Timestamp::FromWallTime(at + std::chrono::milliseconds(3));
    EXPECT_FALSE(sameSlot.After(stamp));
    EXPECT_FALSE(stamp.After(sameSlot));
}

TEST(RatelimiterTest, BurstOfFiveThenTwentyASecond)
{
    auto clock = std::make_shared<ManualClock>();
    Ratelimiter limiter(clock);
    limiter.Init();
    const std::uint8_t ip[4] = {192, 0, 2, 7};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(limiter.Allow(ip, 4)) << "handshake " << i + 1;
    EXPECT_FALSE(limiter.Allow(ip, 4)) << "the sixth in a row";
    clock->advance(std::chrono::milliseconds(51));
    EXPECT_TRUE(limiter.Allow(ip, 4)) << "after a little more than 50 ms";
    EXPECT_FALSE(limiter.Allow(ip, 4));

    const std::uint8_t other[4] = {192, 0, 2, 8};
    EXPECT_TRUE(limiter.Allow(other, 4)) << "another address has its own bucket";
    std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7};
    EXPECT_FALSE(limiter.Allow(mapped, 16)) << "IPv4-mapped IPv6 shares the IPv4 entry";

    clock->advance(std::chrono::milliseconds(1100));
    clock->advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(limiter.entryCount(), 0u) << "idle entries are swept";
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(limiter.Allow(ip, 4)) << "a fresh entry, handshake " << i + 1;
    limiter.Close();
}

UdpAddress address(const std::string &text)
{
    UdpAddress out;
    std::string error;
    EXPECT_TRUE(ParseUDPEndpoint(text, out, error)) << error;
    return out;
}

struct CookieFixture : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    KeyPair receiver = KeyPair::generate();
    CookieChecker checker{clock};
    CookieGenerator generator{clock};
    void SetUp() override
    {
        crypto::init();
        checker.Init(receiver.publicKey);
        generator.Init(receiver.publicKey);
    }
    std::array<std::uint8_t, MessageInitiationSize> initiation()
    {
        std::array<std::uint8_t, MessageInitiationSize> message{};
        crypto::randomBytes(message.data(), 116);
        writeLE32(message.data(), MessageInitiationType);
        generator.AddMacs(message);
        return message;
    }
};

TEST_F(CookieFixture, Mac1ProvesKnowledgeOfTheReceiverKey)
{
    auto message = initiation();
    EXPECT_TRUE(checker.CheckMAC1(message));
    CookieGenerator stranger{clock};
    stranger.Init(KeyPair::generate().publicKey);
    stranger.AddMacs(message);
    EXPECT_FALSE(checker.CheckMAC1(message)) << "MAC1 for another receiver key";
}

TEST_F(CookieFixture, CookieReplyRoundTripGivesAValidMac2ForThatAddressOnly)
{
    const UdpAddress source = address("198.51.100.7:40000");
    auto message = initiation();
    EXPECT_TRUE(std::all_of(message.end() - 16, message.end(), [](std::uint8_t b) { return b == 0; }))
        << "no cookie yet: MAC2 stays zero";
    EXPECT_FALSE(checker.CheckMAC2(message, source)) << "no secret drawn yet";

    MessageCookieReply reply;
    std::string error;
    ASSERT_TRUE(checker.CreateReply(message, 0x01020304, source, reply, error)) << error;
    EXPECT_EQ(reply.Receiver, 0x01020304u);
    ASSERT_TRUE(generator.ConsumeReply(reply));

    message = initiation();
    EXPECT_TRUE(checker.CheckMAC2(message, source));
    EXPECT_FALSE(checker.CheckMAC2(message, address("198.51.100.7:40001"))) << "another port, another cookie";

    clock->advance(std::chrono::seconds(121));
    message = initiation();
    EXPECT_TRUE(std::all_of(message.end() - 16, message.end(), [](std::uint8_t b) { return b == 0; }))
        << "a cookie older than 120 s is not used";
}

TEST_F(CookieFixture, RepliesThatDoNotOpenAreRefused)
{
    MessageCookieReply reply;
    std::string error;
    const UdpAddress source = address("198.51.100.7:40000");
    auto message = initiation();
    ASSERT_TRUE(checker.CreateReply(message, 1, source, reply, error));
    CookieGenerator fresh{clock};
    fresh.Init(receiver.publicKey);
    EXPECT_FALSE(fresh.ConsumeReply(reply)) << "before any MAC1 was sent";
    reply.Cookie[0] ^= 1;
    EXPECT_FALSE(generator.ConsumeReply(reply)) << "tampered cookie";
}

TEST(AllowedIPsTest, LongestPrefixWinsAndTheTrieShapeFollowsInsertions)
{
    crypto::init();
    auto device = Device::NewDevice(nullptr, optionsWith(std::make_shared<ManualClock>()));
    auto a = std::make_shared<Peer>(*device, KeyPair::generate().publicKey);
    auto b = std::make_shared<Peer>(*device, KeyPair::generate().publicKey);
    auto v4 = [](const char *text) {
        std::array<std::uint8_t, 4> out{};
        inet_pton(AF_INET, text, out.data());
        return out;
    };
    AllowedIPs table;
    EXPECT_EQ(table.Insert(v4("10.1.0.0").data(), 4, 16, a), "");
    EXPECT_EQ(table.Insert(v4("10.0.0.0").data(), 4, 8, b), "");
    EXPECT_EQ(table.rootCidrIPv4(), 8) << "the /8 becomes the parent of the /16";
    EXPECT_EQ(table.LookupIPv4(v4("10.1.2.3").data()), a);
    EXPECT_EQ(table.LookupIPv4(v4("10.2.2.3").data()), b);
    EXPECT_EQ(table.LookupIPv4(v4("11.0.0.1").data()), nullptr);

    AllowedIPs pair;
    pair.Insert(v4("10.0.0.0").data(), 4, 8, a);
    pair.Insert(v4("11.0.0.0").data(), 4, 8, b);
    EXPECT_EQ(pair.rootCidrIPv4(), 7) << "a branching node at the common prefix";
    pair.Insert(v4("11.0.0.0").data(), 4, 8, a);
    EXPECT_EQ(pair.LookupIPv4(v4("11.9.9.9").data()), a) << "the same prefix again replaces the peer";

    AllowedIPs all;
    all.Insert(v4("0.0.0.0").data(), 4, 0, a);
    std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    EXPECT_EQ(all.LookupIPv4(v4("203.0.113.9").data()), a);
    EXPECT_EQ(all.LookupIPv6(v6), nullptr);
    all.RemoveByPeer(a.get());
    EXPECT_EQ(all.LookupIPv4(v4("203.0.113.9").data()), nullptr);
    EXPECT_EQ(all.Insert(v6, 5, 0, a), "inserting unknown address type");
    device->Close();
}

TEST(MessagesTest, DatagramsAreSortedByTypeAndExactSize)
{
    struct Row {
        std::uint32_t type;
        std::size_t size;
        bool accepted;
    } rows[] = {
        {1, 148, true}, {1, 147, false}, {1, 149, false}, {2, 92, true},  {2, 91, false},    {2, 93, false},
        {3, 64, true},  {3, 63, false},  {3, 65, false},  {4, 32, true},  {4, 1700, true},   {4, 1701, false},
        {0, 64, false}, {5, 64, false},  {0x101, 148, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << ", " << row.size << " bytes");
        std::vector<std::uint8_t> datagram(row.size, 0);
        writeLE32(datagram.data(), row.type);
        EXPECT_EQ(acceptedSize(datagramType(datagram), datagram.size()), row.accepted);
    }
    std::vector<std::uint8_t> shortOne(31, 0);
    shortOne[0] = 4;
    EXPECT_EQ(datagramType(shortOne), 0u) << "shorter than 32 bytes: no type at all";
}

TEST(MessagesTest, PaddingFollowsTheMtu)
{
    struct Row {
        std::size_t length, padding;
    } rows[] = {{0, 0}, {1, 15}, {16, 0}, {1419, 1}, {1420, 0}, {1500, 0}, {1430, 6}};
    for (const Row &row : rows)
        EXPECT_EQ(paddingFor(row.length, 1420), row.padding) << row.length;
}

TEST(MessagesTest, InnerPacketLengthChecksHeaders)
{
    auto packet = ipv4Packet("10.0.0.1", "10.0.0.2", 20);
    int version = 0;
    auto padded = packet;
    padded.resize(packet.size() + 12, 0);
    EXPECT_EQ(innerPacketLength(padded, version), static_cast<long>(packet.size())) << "padding cut off";
    EXPECT_EQ(version, 4);
    auto bad = packet;
    bad[2] = 0;
    bad[3] = 19;
    EXPECT_EQ(innerPacketLength(bad, version), -1) << "total length 19";
    bad[3] = 200;
    EXPECT_EQ(innerPacketLength(bad, version), -1) << "total length beyond the plaintext";
    EXPECT_EQ(innerPacketLength(std::vector<std::uint8_t>(packet.begin(), packet.begin() + 19), version), -1);
    auto six = ipv6Packet("2001:db8::1", "2001:db8::2", 8);
    EXPECT_EQ(innerPacketLength(six, version), 48);
    EXPECT_EQ(version, 6);
    six[5] = 9;
    EXPECT_EQ(innerPacketLength(six, version), -1);
    std::vector<std::uint8_t> five(40, 0x50);
    EXPECT_EQ(innerPacketLength(five, version), -1);
    EXPECT_EQ(version, 5);
}

} // namespace
} // namespace tunnel::test
