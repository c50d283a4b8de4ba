#include "service/IntBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tunnel;

namespace {

std::string hexOf(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

TEST(IntBytes, BytesReadAsSignedBigEndianNumbers)
{
    struct Row
    {
        std::vector<std::uint8_t> bytes;
        std::int32_t value = 0;
        std::string error;
    };
    const std::string badLength = "BytesToInt bytes lenth is invaild!";
    const std::vector<Row> rows{
        {{0xFF, 0xFE}, -2, ""},
        {{0xFF, 0xFF, 0xFF}, 16777215, ""}, // a zero byte goes in front, so never negative
        {{0x80, 0x00, 0x00}, 8388608, ""},
        {{0x7F}, 127, ""},
        {{0x80}, -128, ""},
        {{0x05, 0xDC}, 1500, ""},
        {{0x80, 0x00}, -32768, ""},
        {{0x00, 0x00, 0x05, 0xDC}, 1500, ""},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1, ""},
        {{0x80, 0x00, 0x00, 0x00}, INT32_MIN, ""},
        {{0x7F, 0xFF, 0xFF, 0xFF}, INT32_MAX, ""},
        {{}, 0, badLength},
        {{1, 2, 3, 4, 5}, 0, badLength},
        {std::vector<std::uint8_t>(8, 0xFF), 0, badLength},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("bytes " + hexOf(row.bytes));
        const IntFromBytes got = BytesToIntS(row.bytes);
        EXPECT_EQ(got.error, row.error);
        EXPECT_EQ(got.value, row.value);
    }
}

TEST(IntBytes, NumbersWrittenAsBigEndianBytesOfTheirWidth)
{
    struct Row
    {
        std::int64_t n;
        int width;
        std::string bytes;
        std::string error;
    };
    const std::string badWidth = "IntToBytes b param is invaild";
    const std::vector<Row> rows{
        {1500, 2, "05 DC", ""},
        {1500, 3, "00 00 05 DC", ""}, // width 3 writes four bytes
        {1500, 4, "00 00 05 DC", ""},
        {1500, 1, "DC", ""},           // only the low 8 bits
        {-2, 2, "FF FE", ""},
        {-1, 1, "FF", ""},
        {0x1234567890LL, 4, "34 56 78 90", ""}, // only the low 32 bits
        {70000, 2, "11 70", ""},                   // low 16 bits of 0x11170
        {0, 0, "", badWidth},
        {1500, 5, "", badWidth},
        {1500, 8, "", badWidth},
        {1500, -2, "", badWidth},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.n) + " width " + std::to_string(row.width));
        const BytesFromInt got = IntToBytes(row.n, row.width);
        EXPECT_EQ(got.error, row.error);
        EXPECT_EQ(hexOf(got.bytes()), row.bytes);
    }
}

TEST(IntBytes, EveryFrameLengthComesBackThroughBothDirections)
{
    for (std::int64_t length : {4, 148, 1420, 1700, 32767}) {
        SCOPED_TRACE(length);
        const BytesFromInt bytes = IntToBytes(length, 2);
        ASSERT_EQ(bytes.error, "");
        EXPECT_EQ(BytesToIntS(bytes.bytes()).value, length);
    }
}

} // namespace
