#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>
#include <string>

#include "HostApi.h"
#include "KeyGen.h"

using namespace tunnel;

namespace {

std::string decode(const std::string &b64)
{
    std::string out(64, '\0');
    std::size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0
        || end != b64.data() + b64.size())
        return "<invalid>";
    out.resize(length);
    return out;
}

std::string encode(const std::string &bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string takeText(char *text)
{
    std::string out = text;
    FreeText(text);
    return out;
}

} // namespace

TEST(KeyGen, PairIsTwoBase64KeysWithAClampedPrivateHalf)
{
    for (int i = 0; i < 50; ++i) {
        const std::string pair = takeText(GetPriAndPubKey());
        ASSERT_EQ(pair.size(), 89u) << pair;
        ASSERT_EQ(pair[44], ',');
        const std::string priv = decode(pair.substr(0, 44));
        const std::string pub = decode(pair.substr(45));
        ASSERT_EQ(priv.size(), 32u);
        ASSERT_EQ(pub.size(), 32u);
        EXPECT_EQ(static_cast<unsigned char>(priv[0]) & 7, 0);
        const int last = static_cast<unsigned char>(priv[31]);
        EXPECT_GE(last, 64);
        EXPECT_LE(last, 127);
    }
}

TEST(KeyGen, EveryCallMakesANewPair)
{
    EXPECT_NE(takeText(GetPriAndPubKey()), takeText(GetPriAndPubKey()));
}

TEST(KeyGen, PublicOfThePrivateHalfIsThePublicHalf)
{
    const std::string pair = KeyGen::priAndPubKey();
    const std::string priv = pair.substr(0, 44);
    EXPECT_EQ(takeText(GetPublic(priv.c_str())), pair.substr(45));
}

TEST(KeyGen, KnownVectorFromRfc7748)
{
    // Alice's key pair of RFC 7748, section 6.1.
    const unsigned char alicePrivate[32] = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                                            0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                                            0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
    const unsigned char alicePublic[32] = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                                           0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                                           0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};
    const std::string priv(reinterpret_cast<const char *>(alicePrivate), 32);
    EXPECT_EQ(KeyGen::publicKey(encode(priv)), encode(std::string(reinterpret_cast<const char *>(alicePublic), 32)));

    // The same random bytes through the pair generator give the same public key.
    const std::string pair = KeyGen::priAndPubKey([&](unsigned char *buffer, std::size_t size) {
        std::memcpy(buffer, alicePrivate, size);
        return true;
    });
    EXPECT_EQ(pair.substr(45), encode(std::string(reinterpret_cast<const char *>(alicePublic), 32)));
}

TEST(KeyGen, NoRandomBytesGiveTheEmptyText)
{
    EXPECT_EQ(KeyGen::priAndPubKey([](unsigned char *, std::size_t) { return false; }), "");
}

TEST(KeyGen, PublicRefusesWhatIsNot32Base64Bytes)
{
    const struct
    {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not base64", "this is not base64 at all, not even close!!!"},
        {"31 bytes", encode(std::string(31, 'a'))},
        {"33 bytes", encode(std::string(33, 'a'))},
        {"missing padding", encode(std::string(32, 'a')).substr(0, 43)},
        {"trailing garbage", encode(std::string(32, 'a')) + "x"},
        {"url-safe alphabet", std::string(43, '_') + "="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(takeText(GetPublic(c.text.c_str())), "") << c.name;
    EXPECT_EQ(takeText(GetPublic(nullptr)), "");
}

TEST(KeyGen, UnclampedKeyGivesThePublicKeyOfItsClampedForm)
{
    std::string raw(32, '\xff');
    std::string clamped = raw;
    clamped[0] = static_cast<char>(static_cast<unsigned char>(clamped[0]) & 248);
    clamped[31] = static_cast<char>((static_cast<unsigned char>(clamped[31]) & 127) | 64);
    EXPECT_EQ(KeyGen::publicKey(encode(raw)), KeyGen::publicKey(encode(clamped)));
    EXPECT_FALSE(KeyGen::publicKey(encode(raw)).empty());
}

TEST(KeyGen, VersionText)
{
    EXPECT_EQ(takeText(Version()), "Version:0.0.20191012-2.2");
}
