// Rules of the handshake messages between two devices without threads: the
// timestamp and 20 ms flood rules, responses that name no handshake, and the
// keypair rotation; and the TUN offload segmentation with its checksums.
#include "TunnelTestSupport.h"

#include "device/SetOperation.h"

namespace tunnel::test {
namespace {

// Drives two devices by hand: a message struct that one side's Create call fills goes straight
// into the other side's Consume call, and each side has a manual clock, so a test decides how much
// time passes and for whom. The calls build on each other: initiation, response, then a session on
// both ends, after which the responder switches keys once told that a packet came in under the new
// keypair. The offload tests are separate from this. They lay out a 10-byte offload header and one
// IP packet byte by byte, pass them to NativeTun::segment and work out lengths, sequence numbers
// and checksums again from the resulting packets.
struct HandshakePair : ::testing::Test {
    std::shared_ptr<ManualClock> clientClock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualClock> serverClock = std::make_shared<ManualClock>();
    KeyPair serverKeys = KeyPair::generate(), clientKeys = KeyPair::generate();
    // Declared ahead of the devices, which are given pointers to these: members are destroyed in
    // reverse order, so both states outlive the devices.
    SharedState serverShared, clientShared;
    std::unique_ptr<Device> server = Device::NewDevice(nullptr, optionsWith(serverClock, &serverShared));
    std::unique_ptr<Device> client = Device::NewDevice(nullptr, optionsWith(clientClock, &clientShared));

    void SetUp() override
    {
        // SetOperation answers with an empty text on success. The keys are crosswise, each side's
        // own public key being the other's their_public; without that neither device would know
        // the other as its peer.
        ASSERT_EQ(SetOperation(*server, {"own_private=" + base64(serverKeys.privateKey),
                                         "own_public=" + base64(serverKeys.publicKey),
                                         "their_public=" + base64(clientKeys.publicKey)}),
                  "");
        ASSERT_EQ(SetOperation(*client, {"own_private=" + base64(clientKeys.privateKey),
                                         "own_public=" + base64(clientKeys.publicKey),
                                         "their_public=" + base64(serverKeys.publicKey)}),
                  "");
    }
    void TearDown() override
    {
        server->Close();
        client->Close();
    }
    // Makes a fresh initiation from the client to its only configured peer, stamped by the
    // client's clock. The check is an EXPECT because gtest's ASSERT macros return without a value
    // and so do not compile in a function that returns one.
    MessageInitiation initiation()
    {
        MessageInitiation message;
        std::string error;
        EXPECT_TRUE(client->CreateMessageInitiation(*client->peer(), message, error)) << error;
        return message;
    }
};

TEST_F(HandshakePair, TimestampAndFloodRules)
{
    const MessageInitiation first = initiation();
    EXPECT_NE(server->ConsumeMessageInitiation(first), nullptr);
    EXPECT_EQ(server->ConsumeMessageInitiation(first), nullptr) << "the same timestamp again";

    // Only the client's clock moves here, which gives the second message a newer timestamp while
    // no time has passed for the server. A refusal below is therefore due to the flood rule and
    // not to the timestamp.
    clientClock->advance(std::chrono::seconds(1));
    const MessageInitiation second = initiation();
    serverClock->advance(std::chrono::milliseconds(10));
    EXPECT_EQ(server->ConsumeMessageInitiation(second), nullptr) << "a newer one only 10 ms later";
    serverClock->advance(std::chrono::milliseconds(15));
    // The same message passes now, which shows that the refusal left no trace. Had it restarted
    // the interval, only 15 of the 20 ms would be over; had it stored the timestamp, this would
    // count as a repeat.
    EXPECT_NE(server->ConsumeMessageInitiation(second), nullptr) << "25 ms after the last accepted one";
}

TEST_F(HandshakePair, AnInitiationForAnotherStaticKeyFailsAtTheTimestamp)
{
    const KeyPair stranger = KeyPair::generate();
    auto other = Device::NewDevice(nullptr, optionsWith(clientClock));
    // The stranger knows the server's real public key, so its message is well addressed. What the
    // server lacks is a peer with the stranger's static key, as it was configured with the
    // client's alone.
    ASSERT_EQ(SetOperation(*other, {"own_private=" + base64(stranger.privateKey),
                                    "own_public=" + base64(stranger.publicKey),
                                    "their_public=" + base64(serverKeys.publicKey)}),
              "");
    MessageInitiation message;
    std::string error;
    ASSERT_TRUE(other->CreateMessageInitiation(*other->peer(), message, error));
    EXPECT_EQ(server->ConsumeMessageInitiation(message), nullptr);
    // TearDown closes just the fixture's two devices, so this one is closed here.
    other->Close();
}

TEST_F(HandshakePair, ResponsesAndKeypairRotation)
{
    const MessageInitiation first = initiation();
    const auto atServer = server->ConsumeMessageInitiation(first);
    ASSERT_NE(atServer, nullptr);
    MessageResponse response;
    std::string error;
    ASSERT_TRUE(server->CreateMessageResponse(*atServer, response, error)) << error;
    // Creating a response uses up the consumed initiation, so the second call has to fail and name
    // the missing step in error.
    EXPECT_NE(server->CreateMessageResponse(*atServer, response, error), true)
        << "a second response needs a new initiation";
    EXPECT_EQ(error, "handshake initiation must be consumed first");
    ASSERT_EQ(atServer->BeginSymmetricSession(), "");
    const auto serverNext = atServer->keypairs.next;
    ASSERT_NE(serverNext, nullptr);
    EXPECT_EQ(atServer->keypairs.current, nullptr) << "the responder's keypair waits in next";

    MessageResponse wrong = response;
    // Flipping the lowest bit always yields a different index. The untouched response is still
    // accepted afterwards, so a stray one must not disturb the handshake that is waiting.
    wrong.Receiver ^= 1;
    EXPECT_EQ(client->ConsumeMessageResponse(wrong), nullptr) << "a receiver index that names nothing";
    const auto atClient = client->ConsumeMessageResponse(response);
    ASSERT_NE(atClient, nullptr);
    ASSERT_EQ(atClient->BeginSymmetricSession(), "");
    const auto clientCurrent = atClient->keypairs.current;
    ASSERT_NE(clientCurrent, nullptr);
    // The two ends derive mirrored keys: what one sends with, the other receives with. If both
    // took them in the same order, neither could decrypt the other.
    EXPECT_EQ(clientCurrent->send, serverNext->receive);
    EXPECT_EQ(clientCurrent->receive, serverNext->send);
    EXPECT_EQ(client->ConsumeMessageResponse(response), nullptr) << "its index now names a keypair";

    const auto someOther = std::make_shared<Keypair>();
    // Only the keypair waiting in next may cause the rotation. An unrelated one returns false and
    // changes nothing, as the next call still finds serverNext in place and moves it to current.
    EXPECT_FALSE(atServer->ReceivedWithKeypair(someOther));
    EXPECT_TRUE(atServer->ReceivedWithKeypair(serverNext));
    EXPECT_EQ(atServer->keypairs.current, serverNext);
    EXPECT_EQ(atServer->keypairs.next, nullptr);
    // The client already derived its session from this handshake, so a second derivation is
    // refused until another handshake has run.
    EXPECT_EQ(atClient->BeginSymmetricSession(), "invalid state for keypair derivation");
}

// A TCP super-packet as the kernel hands it over with the offload header.
std::vector<std::uint8_t> superPacket(std::size_t payload, std::uint16_t mss)
{
    // 10 bytes of offload header, 20 of IPv4, and 32 of TCP, which are 20 fixed bytes and 12 of
    // options. Fields not set below stay zero, among them the IP total length and both checksums,
    // which the cut packets must carry correctly all the same.
    std::vector<std::uint8_t> frame(10 + 20 + 32 + payload, 0);
    std::uint8_t *h = frame.data();
    h[0] = 1;               // checksum needed
    h[1] = 1;               // TCP over IPv4
    h[2] = 52;              // header length
    // The header's 16-bit fields are little-endian here, unlike those of the packet: an mss of
    // 1368 (0x0558) is stored as 0x58, 0x05.
    h[4] = static_cast<std::uint8_t>(mss);
    h[5] = static_cast<std::uint8_t>(mss >> 8);
    // Counted from the start of the IP packet, not of the frame. Together with the offset of 16 it
    // points at byte 36 of the packet, the TCP checksum.
    h[6] = 20;              // checksum start
    h[8] = 16;              // checksum offset
    std::uint8_t *ip = h + 10;
    ip[0] = 0x45;
    ip[4] = 0x12;
    ip[5] = 0x34;
    ip[6] = 0x40;
    ip[8] = 64;
    ip[9] = 6;
    ip[12] = 10, ip[13] = 77, ip[14] = 0, ip[15] = 1;
    ip[16] = 10, ip[17] = 77, ip[18] = 0, ip[19] = 2;
    std::uint8_t *tcp = ip + 20;
    tcp[0] = 0x9c, tcp[1] = 0x40, tcp[2] = 0x14, tcp[3] = 0x51;
    // The sequence number 0xfffffff0 is 16 bytes short of the wrap. With segments of 1368 the
    // second one starts at 0x548.
    tcp[4] = 0xff, tcp[5] = 0xff, tcp[6] = 0xff, tcp[7] = 0xf0; // wraps within the packet
    tcp[12] = 8 << 4;
    tcp[13] = 0x18 | 0x01; // PSH, ACK, FIN
    tcp[14] = 0x01;
    tcp[20] = 1, tcp[21] = 1, tcp[22] = 8, tcp[23] = 10; // NOP NOP timestamps
    for (std::size_t i = 0; i < payload; ++i)
        tcp[32 + i] = static_cast<std::uint8_t>(i * 7);
    return frame;
}

TEST(TunOffloadTest, SuperPacketsAreCutIntoSegmentsWithValidHeaders)
{
    // Odd segment sizes and odd last segments: word pairs of the checksum
    // then straddle the eight bytes the sum takes at once.
    const struct {
        std::size_t payload;
        std::uint16_t mss;
    } cases[] = {{3000, 1368}, {2741, 1367}, {1021, 333}, {9, 4}, {64001, 1368}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << " bytes in segments of " << c.mss);
        const std::size_t payload = c.payload;
        const std::uint16_t mss = c.mss;
        const auto frame = superPacket(payload, mss);
        std::vector<std::vector<std::uint8_t>> packets;
        ASSERT_TRUE(NativeTun::segment(frame.data(), frame.size(), packets));
        // Rounded up, so a remainder gets a packet of its own: 3000 bytes at 1368 make 1368, 1368
        // and 264, and 9 bytes at 4 make 4, 4 and 1.
        ASSERT_EQ(packets.size(), (payload + mss - 1) / mss);
        std::uint32_t expectedSeq = 0xfffffff0u;
        std::size_t carried = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const auto &p = packets[i];
            const std::size_t chunk = std::min<std::size_t>(mss, payload - carried);
            ASSERT_EQ(p.size(), 52 + chunk);
            EXPECT_EQ(std::size_t(p[2]) << 8 | p[3], p.size()) << "IP total length";
            EXPECT_EQ((p[4] << 8 | p[5]), 0x1234 + static_cast<int>(i)) << "IP id";
            // internetSum returns the folded sum without complementing it. Summed together with
            // its own correct checksum, a header therefore gives 0xffff.
            EXPECT_EQ(internetSum(p.data(), 20), 0xffff) << "IP header checksum";
            const std::uint8_t *tcp = p.data() + 20;
            const std::uint32_t seq = std::uint32_t(tcp[4]) << 24 | tcp[5] << 16 | tcp[6] << 8 | tcp[7];
            EXPECT_EQ(seq, expectedSeq);
            const bool last = i + 1 == packets.size();
            EXPECT_EQ(tcp[13], last ? 0x19 : 0x10) << "FIN and PSH only on the last";
            // The pseudo header is the two addresses, protocol 6 and the TCP length without the IP
            // header. It seeds the sum over the TCP part, so a length left over from the
            // super-packet would show up here.
            std::uint32_t pseudo = internetSum(p.data() + 12, 8) + 6 + static_cast<std::uint32_t>(p.size() - 20);
            EXPECT_EQ(internetSum(tcp, p.size() - 20, pseudo), 0xffff) << "TCP checksum";
            // The pattern runs on across segments, so comparing at carried + b finds bytes that
            // were lost, repeated or taken from the wrong offset.
            for (std::size_t b = 0; b < chunk; ++b)
                ASSERT_EQ(tcp[32 + b], static_cast<std::uint8_t>((carried + b) * 7));
            expectedSeq += static_cast<std::uint32_t>(chunk);
            carried += chunk;
        }
    }
}

// The same super-packet over IPv6: TCP offload for IPv6, a 40-byte header
// whose payload length each segment gets its own of, and the checksum over
// the IPv6 pseudo header.
std::vector<std::uint8_t> superPacketV6(std::size_t payload, std::uint16_t mss)
{
    std::vector<std::uint8_t> frame(10 + 40 + 20 + payload, 0);
    std::uint8_t *h = frame.data();
    h[0] = 1; // checksum needed
    h[1] = 4; // TCP over IPv6
    h[2] = 60;
    h[4] = static_cast<std::uint8_t>(mss);
    h[5] = static_cast<std::uint8_t>(mss >> 8);
    h[6] = 40;
    h[8] = 16;
    std::uint8_t *ip = h + 10;
    ip[0] = 0x60;
    // Unlike the IPv4 total length, this one leaves out the 40-byte IP header. The largest case,
    // 63999 + 20 = 64019, still fits the 16 bits.
    ip[4] = static_cast<std::uint8_t>((20 + payload) >> 8);
    ip[5] = static_cast<std::uint8_t>(20 + payload);
    ip[6] = 6;
    ip[7] = 64;
    ip[8] = 0xfd, ip[9] = 0x39, ip[23] = 1;
    ip[24] = 0xfd, ip[25] = 0x39, ip[39] = 2;
    std::uint8_t *tcp = ip + 40;
    tcp[0] = 0xc3, tcp[1] = 0x50, tcp[2] = 0x14, tcp[3] = 0x51;
    tcp[4] = 0x10, tcp[5] = 0x20, tcp[6] = 0x30, tcp[7] = 0x40;
    tcp[12] = 5 << 4;
    tcp[13] = 0x18; // PSH, ACK
    for (std::size_t i = 0; i < payload; ++i)
        tcp[20 + i] = static_cast<std::uint8_t>(i * 13 + 5);
    return frame;
}

TEST(TunOffloadTest, IPv6SuperPacketsAreCutWithTheirOwnLengthsAndChecksums)
{
    const struct {
        std::size_t payload;
        // The cases include a last segment of a single byte (1353 at 1352) and a payload smaller
        // than one segment, which must come out as one packet with PSH kept.
        std::uint16_t mss;
    } cases[] = {{2713, 1352}, {1353, 1352}, {4097, 1351}, {1, 1352}, {63999, 1352}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << " bytes in segments of " << c.mss);
        const auto frame = superPacketV6(c.payload, c.mss);
        std::vector<std::vector<std::uint8_t>> packets;
        ASSERT_TRUE(NativeTun::segment(frame.data(), frame.size(), packets));
        ASSERT_EQ(packets.size(), (c.payload + c.mss - 1) / c.mss);
        std::size_t carried = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const auto &p = packets[i];
            const std::size_t chunk = std::min<std::size_t>(c.mss, c.payload - carried);
            ASSERT_EQ(p.size(), 60 + chunk);
            EXPECT_EQ(std::size_t(p[4]) << 8 | p[5], 20 + chunk) << "IPv6 payload length";
            const std::uint8_t *tcp = p.data() + 40;
            const std::uint32_t seq = std::uint32_t(tcp[4]) << 24 | tcp[5] << 16 | tcp[6] << 8 | tcp[7];
            EXPECT_EQ(seq, 0x10203040u + carried);
            EXPECT_EQ(tcp[13], i + 1 == packets.size() ? 0x18 : 0x10) << "PSH only on the last";
            const std::uint32_t length = static_cast<std::uint32_t>(p.size() - 40);
            // The 32 bytes from offset 8 are both addresses. The pseudo header's length has 32
            // bits, so it is added as two 16-bit words, followed by the next header value 6.
            const std::uint32_t pseudo = internetSum(p.data() + 8, 32) + (length >> 16) + (length & 0xffff) + 6;
            EXPECT_EQ(internetSum(tcp, p.size() - 40, pseudo), 0xffff) << "TCP checksum";
            for (std::size_t b = 0; b < chunk; ++b)
                ASSERT_EQ(tcp[20 + b], static_cast<std::uint8_t>((carried + b) * 13 + 5));
            carried += chunk;
        }
    }
}

// A packet whose checksum the kernel left to the device, for every length
// up to a few hundred bytes and every checksum start up to 47 (so every
// alignment of the summed bytes): the field gets the complement of the sum
// from the start to the end, a result of 0 written as 0xffff.
TEST(TunOffloadTest, ChecksumsLeftToTheDeviceAreFinishedForEveryLengthAndStart)
{
    std::size_t zeros = 0;
    for (std::size_t start = 0; start < 48; ++start) {
        for (std::size_t length = start + 2; length < start + 300; ++length) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", length " << length);
            // The zeroed header means no segmentation and a checksum offset of 0, so the field is
            // the first two bytes of the summed range. What it holds beforehand counts in the sum.
            std::vector<std::uint8_t> frame(10 + length);
            frame[0] = 1; // checksum needed
            frame[6] = static_cast<std::uint8_t>(start);
            for (std::size_t i = 0; i < length; ++i)
                frame[10 + i] = static_cast<std::uint8_t>(0xff - (i * 37 + start + length) % 251);
            // Every 16th case: the sum folds to 0xffff, so the checksum computes to 0.
            if (length % 16 == 0 && length >= start + 4) {
                // The word after the field is cleared, the rest summed, and the word set to what
                // is missing from 0xffff: a rest of 0x1234 gives 0xedcb. This needs at least four
                // bytes from start, hence the length condition.
                frame[10 + start + 2] = frame[10 + start + 3] = 0;
                const std::uint16_t rest = internetSum(frame.data() + 10 + start, length - start);
                frame[10 + start + 2] = static_cast<std::uint8_t>((0xffff - rest) >> 8);
                frame[10 + start + 3] = static_cast<std::uint8_t>(0xffff - rest);
            }
            const std::uint16_t expected =
                static_cast<std::uint16_t>(~internetSum(frame.data() + 10 + start, length - start));
            std::vector<std::vector<std::uint8_t>> packets;
            ASSERT_TRUE(NativeTun::segment(frame.data(), frame.size(), packets));
            ASSERT_EQ(packets.size(), 1u);
            const auto &p = packets[0];
            // In ones' complement arithmetic 0 and 0xffff are the same value, but UDP reads a
            // checksum of 0 as none given, so 0xffff is written instead.
            EXPECT_EQ(p[start] << 8 | p[start + 1], expected == 0 ? 0xffff : expected);
            EXPECT_TRUE(std::equal(p.begin() + static_cast<long>(start) + 2, p.end(), frame.begin() + 10 + static_cast<long>(start) + 2))
                << "nothing but the field changed";
            zeros += expected == 0;
        }
    }
    // Each start has at least 18 lengths divisible by 16 that leave room for the adjusted word, so
    // 48 starts give 864 or more. A much lower count would mean that the adjustment no longer
    // works.
    EXPECT_GT(zeros, 100u) << "the checksum computed to 0 too rarely to prove anything";
}

TEST(TunOffloadTest, HeadersTheDeviceCannotHandleAreRefused)
{
    auto frame = superPacket(100, 1368);
    std::vector<std::vector<std::uint8_t>> packets;
    // Each case starts from a new copy of the good frame, so that exactly one thing is wrong with
    // it.
    auto broken = frame;
    broken[1] = 3; // UDP fragmentation offload
    EXPECT_FALSE(NativeTun::segment(broken.data(), broken.size(), packets));
    broken = frame;
    // The packet is 52 + 100 = 152 bytes long, so 200 lies past its end.
    broken[6] = 200; // checksum start beyond the packet
    EXPECT_FALSE(NativeTun::segment(broken.data(), broken.size(), packets));
    broken = frame;
    broken[4] = broken[5] = 0; // no segment size
    EXPECT_FALSE(NativeTun::segment(broken.data(), broken.size(), packets));
    // One byte less than the offload header itself, so there is not even a complete header to
    // read.
    EXPECT_FALSE(NativeTun::segment(frame.data(), 9, packets));
    // All the refused calls shared this vector, so none of them may leave a packet behind, not
    // even a partial result.
    EXPECT_TRUE(packets.empty());
}

} // namespace
} // namespace tunnel::test
