// Known answers of every primitive from the public standards (RFC 7693,
// RFC 7748, RFC 8439, the XChaCha20-Poly1305 draft), and of HMAC, the key
// derivation and the handshake's first hashes from an independent
// computation (noise_reference.py: Python's hashlib and `cryptography`).
#include "TunnelTestSupport.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include "device/CookieChecker.h"
#include "device/Handshake.h"
#include "device/SetOperation.h"

namespace tunnel::test {
namespace {

// Reads two hex digits per byte: "0708" gives 7 and 8. An odd last digit is dropped and an empty
// text gives no bytes; std::stoul throws on a pair that does not start with a number.
std::vector<std::uint8_t> bytesOf(const std::string &hexText)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hexText.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hexText.substr(i, 2), nullptr, 16)));
    return out;
}

// The length leaves out the terminating zero: "abc" is three bytes.
crypto::Bytes text(const char *s)
{
    return {reinterpret_cast<const std::uint8_t *>(s), std::strlen(s)};
}

// The values noise_reference.py prints (regenerate with it when the inputs change).
const std::map<std::string, std::string> &reference()
{
    // Built on the first call and shared by all tests. They look names up with at(), so a misspelt
    // name throws instead of being compared with an empty text.
    static const std::map<std::string, std::string> values = {
        {"initial_chain_key", "60e26daef327efc02ec335e2a025d2d016eb4206f87277f52d38d1988b78cd36"},
        {"initial_hash", "2211b361081ac566691243db458ad5322d9c6c662293e8b70ee19c65ba079ef3"},
        {"hmac_blake2s", "6d035f7d2fea9b6e5903de89e6fdc417dd8ef70c151dc8e5a7b8080e410fefdd"},
        {"hmac_blake2s_long_key", "9a3980470ec200f85c202b1ec554a94cae1846a88f5fab4dc0bcc44beab5ce5c"},
        {"mac_blake2s", "467d07fe3d8cb5b7fb0b31c69b133a8a"},
        {"kdf_t1", "112f73656e88b75b9855d7d9f236c3408435ecc3a5d92d1394a6808edeb3a12b"},
        {"kdf_t2", "4a3e80f9d6f290f583315b49635086ca6e694af251c851e724ba3a2f7a551b68"},
        {"kdf_t3", "b5dd7f4921631e4c1d251634395e99bd360fb507154d9b6e8200f00770493888"},
        {"initiator_static_private", "78660f3a76e5189611224acb7d665909ee59be9d6a05e88994764c90b419164d"},
        {"responder_static_private", "405ea69d9c4cde87ae2f11f751dcb0e934846cf3a38c28980a25cd8cf355e36e"},
        {"initiation",
         "01000000443322111fb22d22843e83c5616c4e80caa091331a66ff0e74573e68e084dd145172a45c887006ed4facd758cbf74d23d7"
         "91a8ad13910525629a4a2f395835df13044854fefcb33ec767ea9ad23311fedd543bb4de2e7784d2c180914123df250b4915ad57b3"
         "85f8cfbea0c95ff7f8010b00f36b9a169b7b1942ecef18d068d600000000000000000000000000000000"},
        {"initiation_hash", "f99593ed4d203ea5ab2265f758bc4296a402b4bdcd5bedc7d1e9bdcb9970eac0"},
        {"initiation_chain_key", "7f82e49505b1772ced4c7398ab4be3ee94df4a97d3c5952c3533444272bcbf7b"},
    };
    return values;
}

class CryptoKnownAnswerTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no primitive is used
    // when init() has failed.
    void SetUp() override { ASSERT_TRUE(crypto::init()); }
};

TEST_F(CryptoKnownAnswerTest, Blake2sOfAbcIsTheRfc7693Value)
{
    EXPECT_EQ(hex(crypto::hash({text("abc")})), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

TEST_F(CryptoKnownAnswerTest, X25519MatchesRfc7748)
{
    // The scalars are given unclamped, as 0xa5 and 0x4b have low bits set that X25519 must clear.
    // The second u ends in 0x93, whose top bit must be ignored. An implementation that skips
    // either step gives another result.
    struct Row {
        const char *scalar, *u, *out;
    } rows[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.scalar);
        crypto::Key out;
        // The return value tells whether the exchange was accepted, so it is checked before out is
        // read.
        ASSERT_TRUE(crypto::x25519(out, keyFromHex(row.scalar), keyFromHex(row.u)));
        EXPECT_EQ(hex(out), row.out);
    }
    // Section 6.1: the Diffie-Hellman example.
    const crypto::Key alice = keyFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const crypto::Key bob = keyFromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    EXPECT_EQ(hex(crypto::x25519Base(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(crypto::x25519Base(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    crypto::Key shared;
    // One side's private key with the other side's public key, which is itself derived from bob's
    // private key just checked above.
    ASSERT_TRUE(crypto::x25519(shared, alice, crypto::x25519Base(bob)));
    EXPECT_EQ(hex(shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST_F(CryptoKnownAnswerTest, X25519WithALowOrderPointIsRefused)
{
    crypto::Key out;
    EXPECT_FALSE(crypto::x25519(out, keyFromHex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                crypto::Key{}));
    // A refused exchange must also leave nothing usable in the output, for a caller that reads it
    // regardless.
    EXPECT_TRUE(crypto::isZero(out));
}

const char kSunscreen[] = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                          "future, sunscreen would be it.";

TEST_F(CryptoKnownAnswerTest, ChaCha20Poly1305MatchesRfc8439)
{
    const crypto::Key key = keyFromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = bytesOf("070000004041424344454647");
    const auto ad = bytesOf("50515253c0c1c2c3c4c5c6c7");
    const crypto::Bytes plain = text(kSunscreen);
    // The box is the ciphertext, as long as the text, followed by the 16-byte tag: 114 + 16 = 130
    // bytes here. The caller must provide that room, since only a pointer is passed.
    std::vector<std::uint8_t> box(plain.size() + 16);
    crypto::sealNonce(box.data(), key, nonce.data(), plain, ad);
    // The last 32 hex digits of the expected value are the tag.
    EXPECT_EQ(hex(box),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
              "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
              "d26586cec64b6116"
              "1ae10b594f09e26a7e902ecbd0600691");
    std::vector<std::uint8_t> opened(plain.size());
    ASSERT_TRUE(crypto::openNonce(opened.data(), key, nonce.data(), box, ad));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), kSunscreen);
    // One flipped bit in the ciphertext must make the tag check fail.
    box[3] ^= 1;
    EXPECT_FALSE(crypto::openNonce(opened.data(), key, nonce.data(), box, ad));
    EXPECT_TRUE(crypto::isZero(opened)) << "a failed box leaves no unauthenticated plaintext";
    // Flipping the same bit again restores the box, which is the expected value of the in-place
    // seal below.
    box[3] ^= 1;

    // In place, as the packet paths seal and open, and with an empty text
    // (keepalives, the handshake's empty field).
    std::vector<std::uint8_t> inPlace(plain.begin(), plain.end());
    // Makes room for the tag before data() is taken, because resize() may move the buffer.
    inPlace.resize(plain.size() + 16);
    crypto::sealNonce(inPlace.data(), key, nonce.data(), {inPlace.data(), plain.size()}, ad);
    EXPECT_EQ(inPlace, box);
    ASSERT_TRUE(crypto::openNonce(inPlace.data(), key, nonce.data(), inPlace, ad));
    // Opening in place writes only the text; the last 16 bytes of the buffer are no part of it and
    // are left out of the comparison.
    EXPECT_EQ(std::string(inPlace.begin(), inPlace.begin() + static_cast<long>(plain.size())), kSunscreen);
    // With an empty text the box is the tag alone, here covering just the additional data.
    std::vector<std::uint8_t> tagOnly(16);
    crypto::sealNonce(tagOnly.data(), key, nonce.data(), {}, ad);
    // There is no plaintext to write, so the output pointer may be null.
    EXPECT_TRUE(crypto::openNonce(nullptr, key, nonce.data(), tagOnly, ad));
    tagOnly[15] ^= 0x80;
    EXPECT_FALSE(crypto::openNonce(nullptr, key, nonce.data(), tagOnly, ad));
    // 15 bytes cannot hold a tag. Such a box must be refused by its length, as 15 - 16 would wrap
    // round to a huge text length in unsigned arithmetic.
    EXPECT_FALSE(crypto::openNonce(opened.data(), key, nonce.data(), {tagOnly.data(), 15}, ad));
}

TEST_F(CryptoKnownAnswerTest, TransportNonceIsFourZeroBytesAndTheLittleEndianCounter)
{
    const crypto::Key key = keyFromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    // Four zero bytes, then the counter with its lowest byte first. All eight bytes of
    // 0x0102030405060708 differ, so a wrong byte order or a misplaced counter changes the box.
    const auto nonce = bytesOf("000000000807060504030201");
    std::vector<std::uint8_t> a(16 + 5), b(16 + 5);
    // seal() builds the nonce from the counter while sealNonce() is given it whole; equal boxes
    // mean equal nonces.
    crypto::seal(a.data(), key, 0x0102030405060708ull, text("hello"), {});
    crypto::sealNonce(b.data(), key, nonce.data(), text("hello"), {});
    EXPECT_EQ(a, b);
}

TEST_F(CryptoKnownAnswerTest, XChaCha20Poly1305MatchesTheDraftVector)
{
    const crypto::Key key = keyFromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    // 24 bytes, against the 12 that sealNonce() takes. Only a pointer is passed, so the caller
    // must make sure that the array is long enough.
    const auto nonce = bytesOf("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto ad = bytesOf("50515253c0c1c2c3c4c5c6c7");
    const crypto::Bytes plain = text(kSunscreen);
    std::vector<std::uint8_t> box(plain.size() + 16);
    crypto::xseal(box.data(), key, nonce.data(), plain, ad);
    EXPECT_EQ(hex(box),
              "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
              "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da97688"
              "12f615c68b13b52e"
              "c0875924c1c7987947deafd8780acf49");
    std::vector<std::uint8_t> opened(plain.size());
    EXPECT_TRUE(crypto::xopen(opened.data(), key, nonce.data(), box, ad));
}

TEST_F(CryptoKnownAnswerTest, HmacMacAndKdfMatchTheIndependentComputation)
{
    // Filled with 0, 1, 2 up to 99. At 100 bytes the key is longer than the 64-byte block of
    // BLAKE2s, so HMAC has to hash it first; the 32-byte key takes the other path, where it is
    // used directly.
    std::array<std::uint8_t, 100> longKey;
    for (std::size_t i = 0; i < longKey.size(); ++i)
        longKey[i] = static_cast<std::uint8_t>(i);
    // The first 32 bytes of the same array, that is 0 to 31.
    const crypto::Bytes key(longKey.data(), 32);
    const crypto::Bytes data = text("velto tunnel known answer");
    EXPECT_EQ(hex(crypto::hmac(key, {data})), reference().at("hmac_blake2s"));
    EXPECT_EQ(hex(crypto::hmac(longKey, {data})), reference().at("hmac_blake2s_long_key"));
    // The result is 16 bytes long, half of what hmac() gives, and is not a shortened HMAC: the two
    // reference values begin differently.
    EXPECT_EQ(hex(crypto::mac(key, data)), reference().at("mac_blake2s"));
    crypto::Key t1, t2, t3;
    // The count must agree with the number of outputs passed.
    crypto::kdf(key, data, 3, &t1, &t2, &t3);
    EXPECT_EQ(hex(t1), reference().at("kdf_t1"));
    EXPECT_EQ(hex(t2), reference().at("kdf_t2"));
    EXPECT_EQ(hex(t3), reference().at("kdf_t3"));
}

TEST_F(CryptoKnownAnswerTest, InitialChainKeyAndHashMatchTheIndependentComputation)
{
    // Checked before the hashes made from these texts: a lost or added character shows up here as
    // a length, and not just as a hash that does not match.
    EXPECT_EQ(std::strlen(NoiseConstants::kConstruction), 37u);
    EXPECT_EQ(std::strlen(NoiseConstants::kIdentifier), 34u);
    EXPECT_EQ(hex(NoiseConstants::initialChainKey()), reference().at("initial_chain_key"));
    EXPECT_EQ(hex(NoiseConstants::initialHash()), reference().at("initial_hash"));
}

// The responder takes in an initiation built by the independent code from
// fixed keys and reaches the same transcript hash and chaining key.
TEST_F(CryptoKnownAnswerTest, ReferenceInitiationIsConsumedWithTheSameTranscript)
{
    // The device plays the responder and therefore holds its private key. Of the initiator it is
    // told only the public key, derived here from the private one.
    const crypto::Key initiator = keyFromHex(reference().at("initiator_static_private"));
    const crypto::Key responder = keyFromHex(reference().at("responder_static_private"));
    auto device = Device::NewDevice(nullptr, optionsWith(std::make_shared<ManualClock>()));
    ASSERT_EQ(SetOperation(*device, {"own_private=" + base64(responder), "own_public=" + base64(crypto::x25519Base(responder)),
                                     "their_public=" + base64(crypto::x25519Base(initiator))}),
              "");
    const auto wire = bytesOf(reference().at("initiation"));
    // Checks the size of the stored bytes before they are used as a message.
    ASSERT_EQ(wire.size(), MessageInitiationSize);
    // Takes the message as it came over the wire, before parsing. The device must already have its
    // keys, since this MAC is made with the responder's public key.
    EXPECT_TRUE(device->cookieChecker().CheckMAC1(wire));
    MessageInitiation message;
    ASSERT_TRUE(MessageInitiation::parse(wire, message));
    const auto peer = device->ConsumeMessageInitiation(message);
    // A null peer means that the message was refused, so the handshake fields can be read only
    // after this check.
    ASSERT_NE(peer, nullptr);
    // The hash and the chaining key depend on each step of the handshake so far, so a single
    // deviation in order or input changes them.
    EXPECT_EQ(hex(peer->handshake.hash), reference().at("initiation_hash"));
    EXPECT_EQ(hex(peer->handshake.chainKey), reference().at("initiation_chain_key"));
    // After the four bytes 01000000 the message holds 44 33 22 11, which read with the lowest byte
    // first is 0x11223344.
    EXPECT_EQ(peer->handshake.remoteIndex, 0x11223344u);
    EXPECT_EQ(peer->handshake.state, Handshake::InitiationConsumed);
    device->Close();
}

// The constants above are what the reference script prints today.
TEST_F(CryptoKnownAnswerTest, ReferenceScriptStillPrintsTheHeldValues)
{
    struct stat st;
    // The interpreter is looked for first, so the import is tried only when it exists. A missing
    // tool skips the test and does not fail it.
    if (stat("/usr/bin/python3", &st) != 0
        || std::system("/usr/bin/python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "/usr/bin/python3 with python3-cryptography is not installed";
    // VELTO_SOURCE_DIR must be defined as a string literal, because the three parts are joined at
    // compile time.
    const std::string command = "/usr/bin/python3 " VELTO_SOURCE_DIR "/tests/tunnel/noise_reference.py";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::string> printed;
    // The widths 127 and 1023 in the format are one less than the arrays, leaving room for the
    // terminating zero. Change them together with the sizes.
    char name[128], value[1024];
    // Stops at the end of the output or at the first item that does not complete a pair.
    while (std::fscanf(pipe, "%127s %1023s", name, value) == 2)
        printed[name] = value;
    // Called once the output has been read: it waits for the script and returns its exit status,
    // so a script that fails after printing is noticed too.
    ASSERT_EQ(pclose(pipe), 0);
    // Compares whole maps, so a name that only one side has fails the test just as a different
    // value does.
    EXPECT_EQ(printed, reference());
}

} // namespace
} // namespace tunnel::test
