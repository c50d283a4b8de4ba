/*
 * Checks how the helper reads its input, from single operands (addresses, masks, interface names)
 * through whole route command lines to length-prefixed frames. Plain tests call the Operands
 * functions directly. Route lines and frames come from tables: each row is a struct that one
 * parameterized body fetches with GetParam(), parses and compares with the expected verdict.
 * Accepted route rows must also turn back into the same words, and encoded frames must parse back
 * into themselves. The tests share no state, so their order does not matter.
 */
#include "HelperTestSupport.h"
#include "InputFrames.h"
#include "Operands.h"
#include "RouteRequest.h"

#include <gtest/gtest.h>

using namespace zkhelper;

namespace {

TEST(Operands, AcceptsOnlyPlainDottedQuadAddresses)
{
    for (const char *good : {"0.0.0.0", "10.8.0.6", "255.255.255.255", "192.0.2.1"})
        EXPECT_TRUE(Operands::isIPv4(good)) << good;
    // The classic inet_aton forms are refused too: it would read 010 as octal 8 and take 0x1 as
    // hexadecimal, so one text could mean different addresses to different readers.
    for (const char *bad : {"", "10.8.0", "10.8.0.6.1", "010.8.0.6", "256.1.1.1", "-1.2.3.4", " 1.2.3.4",
                            "1.2.3.4 ", "0x1.2.3.4", "1.2.3.4/32", "::1", "1.2.3.4\n", "a.b.c.d"})
        EXPECT_FALSE(Operands::isIPv4(bad)) << bad;
    // The explicit length 8 keeps the final NUL in the string. Built from the bare literal, the
    // string would end at the NUL and be a valid address.
    EXPECT_FALSE(Operands::isIPv4(std::string("1.2.3.4\0", 8)));
    // The first octet lands in the top byte: 10, 32, 1, 2 become 0A, 20, 01, 02. The number is
    // therefore the same on any machine, unlike the in-memory order of an in_addr.
    EXPECT_EQ(Operands::parseIPv4("10.32.1.2"), 0x0A200102u);
    EXPECT_EQ(Operands::formatIPv4(0x0A200102u), "10.32.1.2");
}

TEST(Operands, GatewaysMustBeUsableNextHops)
{
    EXPECT_TRUE(Operands::isGatewayAddress("10.8.0.1"));
    // Apart from "x" these are well-formed addresses, refused for what they mean: unspecified,
    // broadcast, loopback, and multicast from 224 to 239.
    for (const char *bad : {"0.0.0.0", "255.255.255.255", "127.0.0.1", "224.0.0.1", "239.1.1.1", "x"})
        EXPECT_FALSE(Operands::isGatewayAddress(bad)) << bad;
}

TEST(Operands, MasksMustBeContiguous)
{
    // Prefix 0 is a real result, so a caller must tell failure by the empty optional and not by a
    // zero.
    EXPECT_EQ(Operands::maskToPrefix("0.0.0.0"), 0);
    // 255 gives 8 bits and 240 (binary 11110000) gives 4 more, hence 12.
    EXPECT_EQ(Operands::maskToPrefix("255.240.0.0"), 12);
    EXPECT_EQ(Operands::maskToPrefix("255.255.255.255"), 32);
    // Counting set bits would not do: this mask has 16 of them with a gap between, and the next
    // one has 24 but starts with zeros.
    EXPECT_FALSE(Operands::maskToPrefix("255.0.255.0").has_value());
    EXPECT_FALSE(Operands::maskToPrefix("0.255.255.255").has_value());
}

TEST(Operands, InterfaceNamesFollowTheKernelsRules)
{
    // Every name the kernel gives a link is one (a link of the machine's is
    // never unknown for its name); none it refuses is.
    for (const std::string good : {"tun0", "utun3", "eth0.100", "veth-a_b", "a", "abcdefghijklmno", "up+link", "-tun0",
                                   "0tun", "tun0;id", "$(id)", "..x", "\xff\x01"})
        EXPECT_TRUE(Operands::isInterfaceName(good)) << good;
    // The 16-letter name is one too long, as Linux keeps 16 bytes including the final NUL. Byte
    // 0xa0 is a space in the kernel's Latin-1 character table. The last string needs its length 5
    // to carry the NUL and the x after it.
    for (const std::string &bad : {std::string(), std::string("tun 0"), std::string("tun/0"), std::string("../x"),
                                  std::string("tun0\n"), std::string("tun:0"), std::string("abcdefghijklmnop"),
                                  std::string("."), std::string(".."), std::string("tun\t0"), std::string("tun\v0"),
                                  std::string("a\xa0"), std::string("tun\0x", 5)})
        EXPECT_FALSE(Operands::isInterfaceName(bad)) << helpertest::printable({bad});
}

TEST(Operands, TunnelGatewaysAre10_32WithNonZeroLastParts)
{
    EXPECT_TRUE(Operands::isTunnelGateway(*Operands::parseIPv4("10.32.1.1")));
    EXPECT_TRUE(Operands::isTunnelGateway(*Operands::parseIPv4("10.32.255.255")));
    // Each refusal breaks one condition: here the third octet is zero, then the fourth is, then
    // the second is not 32. An octet of 255 is fine in either of the last two places.
    EXPECT_FALSE(Operands::isTunnelGateway(*Operands::parseIPv4("10.32.0.1")));
    EXPECT_FALSE(Operands::isTunnelGateway(*Operands::parseIPv4("10.32.1.0")));
    EXPECT_FALSE(Operands::isTunnelGateway(*Operands::parseIPv4("10.33.1.1")));
}

struct RouteCase
{
    std::vector<std::string> operands;
    bool accepted;
    // The default lets refused rows leave the kind out; the test body reads it just for rows that
    // parsed.
    RouteRequest::Kind kind = RouteRequest::Kind::DeleteNetwork;
};


class RouteShapes : public ::testing::TestWithParam<RouteCase>
{
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RouteCase.
void PrintTo(const RouteCase &c, std::ostream *os) { *os << helpertest::printable(c.operands); }

TEST_P(RouteShapes, AcceptOnlyTheClientsShapes)
{
    std::string why;
    const auto r = RouteRequest::parse(GetParam().operands, &why);
    // ASSERT ends the test on a wrong verdict, so below this line a value in r means the row was
    // meant to be accepted.
    ASSERT_EQ(r.has_value(), GetParam().accepted) << why;
    if (r) {
        EXPECT_EQ(r->kind(), GetParam().kind);
        EXPECT_EQ(r->operands(), GetParam().operands); // round trip to the route tool's words
    } else {
        EXPECT_FALSE(why.empty());
    }
}

using K = RouteRequest::Kind;
INSTANTIATE_TEST_SUITE_P(
    Table, RouteShapes,
    ::testing::Values(
        RouteCase{{"delete", "-net", "10.0.0.0"}, true, K::DeleteNetwork},
        RouteCase{{"delete", "-net", "0.0.0.0"}, true, K::DeleteNetwork},
        RouteCase{{"delete", "0.0.0.0"}, true, K::DeleteDefault},
        RouteCase{{"add", "-net", "0.0.0.0", "10.8.0.6", "0.0.0.0"}, true, K::AddDefaultToTunnel},
        RouteCase{{"add", "default", "192.168.1.1"}, true, K::AddDefaultGateway},
        RouteCase{{}, false},
        RouteCase{{"delete"}, false},
        RouteCase{{"delete", "-net"}, false},
        RouteCase{{"delete", "-net", "10.0.0.0", "extra"}, false},
        RouteCase{{"delete", "-net", "10.0.0"}, false},
        RouteCase{{"delete", "-net", "10.0.0.0/8"}, false},
        RouteCase{{"delete", "-net", "-10.0.0.0"}, false},
        RouteCase{{"delete", "-net", "example.com"}, false},
        RouteCase{{"delete", "10.0.0.0"}, false},
        RouteCase{{"delete", "-host", "10.0.0.1"}, false},
        RouteCase{{"delete -net 10.0.0.0"}, false},
        RouteCase{{"DELETE", "-net", "10.0.0.0"}, false},
        RouteCase{{"add", "-net", "10.0.0.0", "10.8.0.6", "255.0.0.0"}, false},
        RouteCase{{"add", "-net", "0.0.0.0", "10.8.0.6", "128.0.0.0"}, false},
        RouteCase{{"add", "-net", "0.0.0.0", "0.0.0.0", "0.0.0.0"}, false},
        RouteCase{{"add", "-net", "0.0.0.0", "-interface", "0.0.0.0"}, false},
        RouteCase{{"add", "-net", "0.0.0.0", "10.8.0.6"}, false},
        RouteCase{{"add", "default", "224.0.0.1"}, false},
        RouteCase{{"add", "default", "gateway.example"}, false},
        RouteCase{{"add", "default", "10.0.0.1", "-ifscope", "en0"}, false},
        RouteCase{{"flush"}, false},
        RouteCase{{"change", "default", "10.0.0.1"}, false}));

struct FrameCase
{
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // made of letters, digits or underscores.
    const char *name;
    std::string data;
    InputFrames::State state;
    std::vector<std::string> frames;
};


class FrameParsing : public ::testing::TestWithParam<FrameCase>
{
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

TEST_P(FrameParsing, ReadsLengthPrefixedFrames)
{
    // One bound of 100 bytes for each of the two frames expected. That is why "101" is invalid at
    // once, without waiting for its data, and why bytes after the second frame are ignored.
    const auto p = InputFrames::parse(GetParam().data, {100, 100});
    EXPECT_EQ(p.state, GetParam().state) << p.error;
    if (p.state == InputFrames::State::Complete) {
        EXPECT_EQ(p.frames, GetParam().frames);
    }
}

using S = InputFrames::State;
// In the first row 7 covers "client" with its newline and 4 covers "a", "b" and their newlines, so
// newlines inside a frame do not end it. A lone "1" needs more input, since another digit or the
// newline may still follow.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameParsing,
    ::testing::Values(FrameCase{"two", "7\nclient\n4\na\nb\n", S::Complete, {"client\n", "a\nb\n"}},
                      FrameCase{"emptyFrames", "0\n0\n", S::Complete, {"", ""}},
                      FrameCase{"bytesTakenAsTheyAre", std::string("3\n\n\0\n2\n12", 9), S::Complete,
                                {std::string("\n\0\n", 3), "12"}},
                      FrameCase{"trailingBytesIgnored", "1\na1\nbzzz", S::Complete, {"a", "b"}},
                      FrameCase{"secondMissing", "1\na", S::NeedMore, {}},
                      FrameCase{"cutInsideFrame", "5\nab", S::NeedMore, {}},
                      FrameCase{"cutInsideLength", "1", S::NeedMore, {}},
                      FrameCase{"leadingZero", "07\nclient\n", S::Invalid, {}},
                      FrameCase{"sign", "+7\nclient\n", S::Invalid, {}},
                      FrameCase{"space", " 7\nclient\n", S::Invalid, {}},
                      FrameCase{"noDigits", "\nx", S::Invalid, {}},
                      FrameCase{"tooManyDigits", "12345678\n", S::Invalid, {}},
                      FrameCase{"overTheBound", "101\n", S::Invalid, {}},
                      FrameCase{"crLf", "1\r\na", S::Invalid, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FrameParsing, EncodeIsTheInverseOfParse)
{
    // The second frame holds a newline and a NUL, which come through because the length, not a
    // delimiter, marks its end.
    const std::vector<std::string> frames{"client\nremote 1.2.3.4 1194\n", std::string("u\np\0w\n", 6)};
    const auto p = InputFrames::parse(InputFrames::encode(frames), {1000, 1000});
    ASSERT_EQ(p.state, InputFrames::State::Complete);
    EXPECT_EQ(p.frames, frames);
}

} // namespace
