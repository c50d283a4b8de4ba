/*
 * Exercises RSA decryption of hex payloads built from 128-byte blocks, Base64 encryption of a
 * single block, hex conversion, the key texts that are accepted, and use by several threads.
 * Payloads come from a separate helper that encrypts with a test public key, so decryption is not
 * checked merely against the crypter's own output. Failures appear in two forms: decryptPayload
 * returns no value, while qvDecryptWithString turns the same failure into empty text. Tests that
 * change the shared deployment settings must put the earlier values back.
 */
#include <gtest/gtest.h>

#include "CoreTestSupport.h"

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

#include "DeploymentSettings.h"
#include "LogManager.h"
#include "QVCrypter.h"
#include "TestRsaKeys.h"

namespace {

std::shared_ptr<RSAKeyPair> testPair()
{
    const auto &k = TestRsaKeys::shared();
    return QVCrypter::setPublicKey(k.publicPem, k.privatePem);
}

// A failed encryption is only a non-fatal expectation here and gives empty text. decryptPayload
// accepts empty text as a valid empty payload, so look for this failure first when a later
// comparison is off.
QString encrypt(const QByteArray &plain, const TestRsaKeys &keys = TestRsaKeys::shared())
{
    const auto hex = rsaEncryptBlocksHex(keys.publicPem, plain);
    EXPECT_TRUE(hex.has_value());
    return hex.value_or(QString());
}

using coretest::logCount;

} // namespace

TEST(QVCrypter, PayloadsRoundTrip)
{
    QVCrypter crypter(testPair());
    struct Case { const char *name; QByteArray plain; };
    const QByteArray chinese = QStringLiteral("线路列表：上海-东京").toUtf8();
    // A 128-byte block carries at most 117 bytes of plaintext, so 117 bytes fill one block and 118
    // need two. In the split case the first Chinese character covers bytes 116 to 118 while the
    // first block ends at byte 116, so UTF-8 may be decoded only after the blocks are joined. The
    // last case has 5000 + 28 bytes, which makes 43 blocks.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"short json", R"({"code":100100,"token":"t"})"},
        {"exactly one block", QByteArray(117, 'a')},
        {"one byte into a second block", QByteArray(118, 'b')},
        // A three-byte character starts at byte 116 and ends in the next block.
        {"character split across blocks", QByteArray(116, 'c') + chinese},
        {"many blocks", QByteArray(5000, 'x') + chinese},
    };
    for (const auto &c : cases) {
        const QString hex = encrypt(c.plain);
        const auto plain = crypter.decryptPayload(hex);
        // Must be fatal, because the next line dereferences the optional. It also separates a real
        // failure from the empty case, which qvDecryptWithString alone could not tell apart.
        ASSERT_TRUE(plain.has_value()) << c.name;
        EXPECT_EQ(*plain, QString::fromUtf8(c.plain)) << c.name;
        EXPECT_EQ(crypter.qvDecryptWithString(hex), QString::fromUtf8(c.plain)) << c.name;
        EXPECT_EQ(crypter.qvDecryptWithString(hex.toUpper()), QString::fromUtf8(c.plain)) << c.name << " upper-case hex";
    }
}

TEST(QVCrypter, MalformedPayloadsFailAsAWhole)
{
    LogManager::shared();
    QVCrypter crypter(testPair());
    const QString three = encrypt(QByteArray(117 * 3, 'z')); // three full blocks
    // Three blocks of 128 bytes give 768 hex digits. The slices below cut at multiples of 256 and
    // would not hit block borders if this size were different.
    ASSERT_EQ(three.size(), 3 * 256);
    // A block above the modulus can never decrypt.
    const QString corruptMiddle = three.left(256) + QString(256, u'f') + three.mid(512);
    const QString otherKey = encrypt("secret", TestRsaKeys::other());
    const QString notUtf8 = encrypt(QByteArray("\xff\xfe{}", 4));

    struct Case { const char *name; QString hex; };
    // convertHexStrToData accepts an odd number of digits, but a payload of odd length must still
    // fail. The 260-digit case is one whole block plus two bytes, so a valid first block must not
    // yield partial text.
    const Case cases[] = {
        {"odd length", QStringLiteral("abc")},
        {"odd length payload", three + QStringLiteral("0")},
        {"not hex", QString(256, u'g')},
        {"130 bytes: not whole blocks", three.left(260)},
        {"block and a tail", three.left(256) + QStringLiteral("00")},
        {"second of three blocks corrupted", corruptMiddle},
        {"enciphered for another key", otherKey},
        {"plaintext not UTF-8", notUtf8},
    };
    for (const auto &c : cases) {
        // The log keeps lines from earlier cases, so only the difference counts. It is compared
        // before qvDecryptWithString runs on the same bad input, since that call may log again.
        const int before = logCount(QStringLiteral("private decrypt error"));
        EXPECT_FALSE(crypter.decryptPayload(c.hex).has_value()) << c.name;
        EXPECT_EQ(logCount(QStringLiteral("private decrypt error")), before + 1) << c.name << ": one error line";
        EXPECT_EQ(crypter.qvDecryptWithString(c.hex), QString()) << c.name;
    }
    EXPECT_EQ(crypter.decryptPayload(QString()), QString()) << "empty payload is the empty text, not a failure";
}

TEST(QVCrypter, HexConversions)
{
    struct Case { const char *hex; std::optional<QByteArray> bytes; };
    // With an odd digit count the first digit forms a byte alone: "abc" becomes 0a bc. Empty text
    // gives no value here, although decryptPayload treats it as an empty payload. The explicit
    // array lengths are needed because a plain C string would end at the zero byte in
    // "\x00\x0f\xa0".
    const Case cases[] = {
        {"abc", QByteArray("\x0a\xbc", 2)},
        {"ABC", QByteArray("\x0a\xbc", 2)},
        {"000fa0", QByteArray("\x00\x0f\xa0", 3)},
        {"", std::nullopt},
        {"0g", std::nullopt},
        {"zz", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QVCrypter::convertHexStrToData(QString::fromLatin1(c.hex)), c.bytes) << c.hex;

    EXPECT_EQ(QVCrypter::convertDataToHexStr(QByteArray("\x00\x0f\xa0", 3)), QStringLiteral("000fa0"));
    EXPECT_EQ(QVCrypter::convertDataToHexStr(QByteArray()), QString());
}

TEST(QVCrypter, KeyTextsInEveryAcceptedForm)
{
    const auto &k = TestRsaKeys::shared();
    const QString hex = encrypt("payload");
    struct Case { const char *name; std::optional<QString> pub; std::optional<QString> priv; bool canDecrypt; bool canEncrypt; };
    // Each key is read independently, so an unreadable one disables only its own direction: a bad
    // private key still allows encryption, and a bad public key still allows decryption. A private
    // key passed in the public position is not accepted as a public key.
    const Case cases[] = {
        {"PEM texts", k.publicPem, k.privatePem, true, true},
        {"bare one-line bodies", k.publicBody(), k.privateBody(), true, true},
        {"private only", std::nullopt, k.privateBody(), true, false},
        {"public only", k.publicPem, std::nullopt, false, true},
        {"unreadable private key", k.publicPem, QStringLiteral("bm90IGEga2V5"), false, true},
        {"unreadable public key", QStringLiteral("-----BEGIN PUBLIC KEY-----\nxx\n-----END PUBLIC KEY-----"), k.privatePem, true, false},
        {"private key given as public", k.privatePem, std::nullopt, false, false},
    };
    for (const auto &c : cases) {
        QVCrypter crypter(QVCrypter::setPublicKey(c.pub, c.priv));
        EXPECT_EQ(crypter.qvDecryptWithString(hex), c.canDecrypt ? QStringLiteral("payload") : QString()) << c.name;
        EXPECT_EQ(crypter.qvEncryptWithString(QStringLiteral("x")).has_value(), c.canEncrypt) << c.name;
    }
    EXPECT_EQ(QVCrypter::setPublicKey(std::nullopt, std::nullopt), nullptr);
}

TEST(QVCrypter, SingleBlockEncryptionIsBase64OfOneBlock)
{
    QVCrypter crypter(testPair());
    // Encryption returns Base64 while decryption expects hex, so the block is converted below
    // before it can make the round trip.
    const auto b64 = crypter.qvEncryptWithString(QStringLiteral("你好"));
    ASSERT_TRUE(b64.has_value());
    const QByteArray block = QByteArray::fromBase64(b64->toLatin1());
    EXPECT_EQ(block.size(), 128);
    // The Base64 of 128 bytes is 172 characters, long enough for an encoder that wraps its lines
    // to insert a break.
    EXPECT_FALSE(b64->contains(QLatin1Char('\n')));
    EXPECT_EQ(crypter.qvDecryptWithString(QVCrypter::convertDataToHexStr(block)), QStringLiteral("你好"));

    // Encryption does not split its input as the payload format does: 117 bytes fit, and one more
    // gives no value.
    EXPECT_TRUE(crypter.qvEncryptWithString(QString(117, u'a')).has_value());
    EXPECT_FALSE(crypter.qvEncryptWithString(QString(118, u'a')).has_value()) << "longer than one block";
}

TEST(QVCrypter, KeyPairReplacedAtRunTime)
{
    QVCrypter crypter(testPair());
    const QString hex = encrypt("one");
    EXPECT_EQ(crypter.qvDecryptWithString(hex), QStringLiteral("one"));
    const auto &other = TestRsaKeys::other();
    // Replacement takes effect on the existing crypter: text for the old key stops decrypting and
    // text for the new one works. A null pair is allowed and makes decryption return empty text.
    crypter.setMyKeyPair(QVCrypter::setPublicKey(other.publicPem, other.privatePem));
    EXPECT_EQ(crypter.qvDecryptWithString(hex), QString());
    EXPECT_EQ(crypter.qvDecryptWithString(encrypt("two", other)), QStringLiteral("two"));
    crypter.setMyKeyPair(nullptr);
    EXPECT_EQ(crypter.qvDecryptWithString(hex), QString());
}

TEST(QVCrypter, ConfiguredKeysComeFromDeploymentSettings)
{
    const auto &k = TestRsaKeys::shared();
    // The settings are shared by the whole process, so they are saved here and restored at the end
    // for the tests that follow.
    const nlohmann::json before = DeploymentSettings::shared().values();
    DeploymentSettings::shared().setValues({{SettingKey::ReplyPrivateKey, k.privateBody().toStdString()},
                                            {SettingKey::ReplyPublicKey, k.publicPem.toStdString()}});
    QVCrypter crypter(QVCrypter::configuredKeyPair());
    EXPECT_EQ(crypter.qvDecryptWithString(encrypt("configured")), QStringLiteral("configured"));

    DeploymentSettings::shared().setValues(nlohmann::json::object());
    EXPECT_EQ(QVCrypter::configuredKeyPair(), nullptr) << "no keys configured";
    EXPECT_EQ(&QVCrypter::sharedCrypter(), &QVCrypter::sharedCrypter());
    DeploymentSettings::shared().setValues(before);
}

TEST(QVCrypter, ConcurrentDecryptionsShareOneCrypter)
{
    QVCrypter crypter(testPair());
    std::vector<QString> hexes;
    // Lengths of 300 to 303 bytes span three blocks each. Every thread has its own letter and
    // length, so blocks mixed up between concurrent calls would show as a wrong result.
    for (int i = 0; i < 4; ++i)
        hexes.push_back(encrypt(QByteArray(300 + i, char('a' + i))));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop variable changes while the threads
    // are running. Everything else is captured by reference, so the threads must be joined before
    // these locals go away.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 20; ++n)
                if (crypter.qvDecryptWithString(hexes[size_t(t)]) != QString(300 + t, QChar(u'a' + t)))
                    ++wrong;
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}
