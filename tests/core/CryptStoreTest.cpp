/*
 * Runs an encrypted key-value store against a real JSON file and an in-memory keychain. The
 * fixture gives each of its tests a new file path and a new fake keychain, then the test writes
 * through the store and checks what the getters return, what bytes the file holds and which items
 * reached the keychain. Tests that must prove a value was saved drop the store and open another on
 * the same path, so nothing held in memory can answer for the file. Text parsing, number
 * formatting and the AES cipher are tested directly, with no store.
 */
#include <gtest/gtest.h>

#include "CoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <sys/stat.h>

#include "AesCrypt.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "FakeKeychain.h"
#include "LogManager.h"
#include "TestEnv.h"

namespace {

// The tag is a std::string and not a QString because it must be able to hold bytes that are not
// valid UTF-8; one test uses that to make encoding fail.
struct PetModel
{
    QString name;
    qint64 age = 0;
    std::string tag = "none";
    // The same bindings serve encoding and decoding, so a field left out here would neither reach
    // the stored JSON nor be filled from it.
    void mapping(VQMap &map) { map("name", name)("age", age)("tag", tag); }
};

// The counter lives as long as the process, so tests get store-0.json, store-1.json and so on and
// never share a file. The folder is not made here: the store has to create it, and the permission
// test checks the mode it gets.
QString freshPath()
{
    static std::atomic<int> n{0};
    return testenv::scratchDir() + QStringLiteral("/stores/store-%1.json").arg(n++);
}

// A file that cannot be opened reads as empty, so a check that some marker is absent also holds
// when the store has written no file at all.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mask drops the file type bits and keeps the permission bits, so a private file compares as
// plain 0600. A failed stat gives -1, which equals no real mode.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

using coretest::logCount;

// A cipher that refuses every value.
class RefusingCrypt : public CryptProtocol
{
public:
    std::optional<QByteArray> encrypt(const std::optional<QByteArray> &) const override { return std::nullopt; }
    // Decryption hands its input back, so only writes are refused.
    std::optional<QByteArray> decrypt(const std::optional<QByteArray> &d) const override { return d; }
};

class CryptStoreTest : public ::testing::Test
{
protected:
    // The fake goes in before the store opens, so the store's secret calls have it to reach. The
    // path must also be set first, because open() reads the member.
    void SetUp() override
    {
        LogManager::shared();
        keychain = FakeKeychain::install();
        path = freshPath();
        store = open();
    }
    // The backend is set for the whole process, so the fake is taken out again after each test.
    void TearDown() override { Keychain::setBackend(nullptr); }

    // The last constructor argument is the service name under which the secret tests look up items
    // in the fake keychain, so the two must stay equal.
    std::unique_ptr<CryptStore> open(std::shared_ptr<CryptProtocol> crypt = std::make_shared<DefaultCrypt>())
    {
        return std::make_unique<CryptStore>(std::move(crypt), UserDefaults::atPath(path), true, QStringLiteral("com.velto.test"));
    }
    // Drops every handle on the file so the next open reads it afresh.
    std::unique_ptr<CryptStore> reopen()
    {
        // Assigning the result of open() directly would build the new store while the old one
        // still held the file, since the right side is evaluated first.
        store.reset();
        return open();
    }

    // Shared with the process-wide backend slot, so a test can turn on failures or look at items
    // while the store is using the same object.
    std::shared_ptr<FakeKeychain> keychain;
    QString path;
    std::unique_ptr<CryptStore> store;
};

} // namespace

TEST_F(CryptStoreTest, TypedValuesAreStoredAsTheirTextAndReadBack)
{
    // The text is what string() must return after the typed setter has run, which pins the stored
    // form as well as the value.
    struct Case { const char *name; std::function<bool(CryptStore &, const QString &)> set; const char *text; };
    const Case cases[] = {
        {"int", [](CryptStore &s, const QString &k) { return s.setInt(5, k); }, "5"},
        {"negative int", [](CryptStore &s, const QString &k) { return s.setInt(-42, k); }, "-42"},
        {"min int", [](CryptStore &s, const QString &k) { return s.setInt(std::numeric_limits<qint64>::min(), k); }, "-9223372036854775808"},
        {"whole double", [](CryptStore &s, const QString &k) { return s.setDouble(5.0, k); }, "5.0"},
        {"double", [](CryptStore &s, const QString &k) { return s.setDouble(0.1, k); }, "0.1"},
        {"large double", [](CryptStore &s, const QString &k) { return s.setDouble(1e16, k); }, "1e+16"},
        {"small double", [](CryptStore &s, const QString &k) { return s.setDouble(-0.00001, k); }, "-1e-05"},
        {"float", [](CryptStore &s, const QString &k) { return s.setFloat(1.1f, k); }, "1.1"},
        {"true", [](CryptStore &s, const QString &k) { return s.setBool(true, k); }, "true"},
        {"false", [](CryptStore &s, const QString &k) { return s.setBool(false, k); }, "false"},
        {"text", [](CryptStore &s, const QString &k) { return s.setString(QStringLiteral("线路 a"), k); }, "线路 a"},
    };
    for (const auto &c : cases) {
        // The case name doubles as the key, so the entries stand side by side and can all be
        // checked again after the reopen.
        const QString key = QString::fromLatin1(c.name);
        ASSERT_TRUE(c.set(*store, key)) << c.name;
        EXPECT_EQ(store->string(key), QString::fromUtf8(c.text)) << c.name;
    }
    // And from the file, by a new store.
    store = reopen();
    for (const auto &c : cases)
        EXPECT_EQ(store->stringValue(QString::fromLatin1(c.name)), QString::fromUtf8(c.text)) << c.name;
    // The defaults passed here differ from the expected values, so a getter that fell back to its
    // default would be noticed.
    EXPECT_EQ(store->intValue(QStringLiteral("min int"), 1), std::numeric_limits<qint64>::min());
    EXPECT_EQ(store->doubleValue(QStringLiteral("large double"), 1), 1e16);
    EXPECT_EQ(store->floatValue(QStringLiteral("float"), 0), 1.1f);
    EXPECT_EQ(store->doubleValue(QStringLiteral("small double"), 0), -0.00001);
}

TEST_F(CryptStoreTest, GettersOfAbsentAndCrossTypedEntries)
{
    const QString k = QStringLiteral("k");
    // Nothing stored: every getter gives its absent result.
    EXPECT_EQ(store->intValue(k, 7), 7);
    EXPECT_EQ(store->boolValue(k, true), true);
    EXPECT_EQ(store->doubleValue(k, 2.5), 2.5);
    // QString compares null and empty as equal, so this accepts either.
    EXPECT_EQ(store->string(k), QString());
    EXPECT_FALSE(store->data(k).has_value());
    EXPECT_FALSE(store->object<PetModel>(k).has_value());
    EXPECT_TRUE(store->array<PetModel>(k).empty());
    PetModel given;
    given.name = QStringLiteral("given");
    EXPECT_EQ(store->object(k, given).name, QStringLiteral("given"));

    ASSERT_TRUE(store->setBool(true, k));
    EXPECT_EQ(store->string(k), QStringLiteral("true"));
    // The entry exists as the text "true", so it is parsed and not treated as absent: no leading
    // digits gives 0, and the default 9 is not used.
    EXPECT_EQ(store->intValue(k, 9), 0) << "text that holds no number reads 0, not the default";

    ASSERT_TRUE(store->setInt(5, k));
    // The stored text is "5", and a nonzero number reads as true. Below, "0" reads as false
    // although the default is true, so a present entry wins over the default.
    EXPECT_TRUE(store->boolValue(k, false));
    ASSERT_TRUE(store->setInt(0, k));
    EXPECT_FALSE(store->boolValue(k, true));

    ASSERT_TRUE(store->setString(QString(), k)) << "the empty text removes the entry";
    EXPECT_EQ(store->string(k), QString());
    // The default comes back, which shows that the entry is gone and was not kept as an empty
    // text; an empty text would parse as false.
    EXPECT_TRUE(store->boolValue(k, true));

    // The byte 0xff never occurs in UTF-8. The entry is present but has no text, so the number
    // getter gives its default 3 here, unlike the readable text "true" above, which gave 0.
    ASSERT_TRUE(store->setData(QByteArray("\xff\xfe", 2), k));
    EXPECT_EQ(store->string(k), QString()) << "bytes that are not UTF-8";
    EXPECT_EQ(store->intValue(k, 3), 3);

    ASSERT_TRUE(store->setInt(1, k));
    ASSERT_TRUE(store->remove(k));
    EXPECT_EQ(store->intValue(k, 4), 4);
    EXPECT_FALSE(store->data(k).has_value());
}

TEST(CryptStoreText, NumbersAndBooleansReadLikeThePlatform)
{
    struct IntCase { const char *text; qint64 value; };
    // Parsing skips leading spaces, takes a sign and stops at the first character that is not a
    // digit, so "12ab" is 12 and "1.9" is 1. Numbers beyond 64 bits are held at the nearest limit
    // and do not wrap.
    const IntCase ints[] = {
        {"12ab", 12}, {"  -7", -7}, {"+3", 3}, {"ab", 0}, {"", 0}, {"1.9", 1},
        {"99999999999999999999", std::numeric_limits<qint64>::max()},
        {"-99999999999999999999", std::numeric_limits<qint64>::min()},
    };
    for (const auto &c : ints)
        EXPECT_EQ(CryptStore::parseInteger(QString::fromLatin1(c.text)), c.value) << c.text;

    struct DoubleCase { const char *text; double value; };
    // The longest valid prefix counts: " -2.5e3x" gives -2500, and "1e" gives 1 because an
    // exponent without digits is not taken. Too large a number becomes infinity and too small a
    // one 0.
    const DoubleCase doubles[] = {
        {"1.5", 1.5}, {" -2.5e3x", -2500}, {"1e", 1}, {".5", 0.5}, {"abc", 0}, {"1e999", HUGE_VAL}, {"1e-999", 0},
    };
    for (const auto &c : doubles)
        EXPECT_EQ(CryptStore::parseDouble(QString::fromLatin1(c.text)), c.value) << c.text;

    struct BoolCase { const char *text; bool value; };
    // For "  +0007" the spaces, the sign and the zeros are passed over and the 7 decides, so it is
    // true; "000" has nothing after its zeros and is false. Words go by their start, so "t" is
    // enough for true.
    const BoolCase bools[] = {
        {"true", true}, {"false", false}, {"1", true}, {"0", false}, {"YES", true}, {"no", false},
        {"  +0007", true}, {"000", false}, {"t", true}, {"", false}, {"-1", true},
    };
    for (const auto &c : bools)
        EXPECT_EQ(CryptStore::parseBool(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(CryptStoreText, FloatTextsAreShortestAndReadBack)
{
    struct Case { double value; bool single; const char *text; };
    // Whole numbers keep ".0" so the text still shows a floating value. Small numbers change to an
    // exponent between 0.0001 and 0.00001. Large ones change sooner for single precision: 1e8f is
    // already "1e+08", while the double 9007199254740992.0 is written out in full.
    const Case cases[] = {
        {5.0, false, "5.0"}, {-0.0, false, "-0.0"}, {0.1, false, "0.1"}, {123.456, false, "123.456"},
        {0.0001, false, "0.0001"}, {0.00001, false, "1e-05"}, {9007199254740992.0, false, "9007199254740992.0"},
        {1e16, false, "1e+16"}, {1.2345678901234567e300, false, "1.2345678901234567e+300"},
        {0.1f, true, "0.1"}, {16777216.0f, true, "16777216.0"}, {1e8f, true, "1e+08"},
    };
    for (const auto &c : cases) {
        const QString text = CryptStore::floatText(c.value, c.single);
        // Only the text comparison can see the sign of -0.0, since -0.0 and 0.0 are equal as
        // numbers.
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.text;
        // The text "0.1" parses to the double nearest 0.1, which is not the value 0.1f has when
        // widened. Both sides are narrowed to float so that the comparison is made at the
        // precision that was stored.
        if (c.single)
            EXPECT_EQ(float(CryptStore::parseDouble(text)), float(c.value)) << c.text;
        else
            EXPECT_EQ(CryptStore::parseDouble(text), c.value) << c.text;
    }
}

TEST_F(CryptStoreTest, ModelsAndListsAsCompactJson)
{
    PetModel pet;
    pet.name = QStringLiteral("Mimi");
    pet.age = 3;
    ASSERT_TRUE(store->setObject(pet, QStringLiteral("pet")));
    // The keys come out in alphabetical order and not in the order of mapping(), without spaces,
    // and the untouched tag is written with its default.
    EXPECT_EQ(store->string(QStringLiteral("pet")), QStringLiteral(R"({"age":3,"name":"Mimi","tag":"none"})"));
    const auto back = store->object<PetModel>(QStringLiteral("pet"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, QStringLiteral("Mimi"));
    EXPECT_EQ(back->age, 3);

    // Into a given model: fields absent from the JSON keep their values.
    ASSERT_TRUE(store->setString(QStringLiteral(R"({"name":"Tom"})"), QStringLiteral("partial")));
    PetModel given;
    given.age = 9;
    // The JSON holds only a name, so the 9 set beforehand must survive; a decoder that started
    // from a new model would give 0.
    const PetModel filled = store->object(QStringLiteral("partial"), given);
    EXPECT_EQ(filled.name, QStringLiteral("Tom"));
    EXPECT_EQ(filled.age, 9);

    std::vector<PetModel> pets(2);
    pets[0].name = QStringLiteral("a");
    pets[1].name = QStringLiteral("b");
    ASSERT_TRUE(store->setArray(pets, QStringLiteral("pets")));
    const auto list = store->array<PetModel>(QStringLiteral("pets"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, QStringLiteral("b"));

    // Text that is not the wanted shape.
    EXPECT_FALSE(store->object<PetModel>(QStringLiteral("pets")).has_value()) << "an array is not an object";
    EXPECT_TRUE(store->array<PetModel>(QStringLiteral("pet")).empty()) << "an object is not a list";

    // A model that cannot be encoded writes nothing and keeps the old entry.
    PetModel bad;
    // These bytes are not valid UTF-8, so the model has no JSON text. The setter has to find that
    // out before it touches the entry, which is why Mimi can still be read afterwards.
    bad.tag = "\xff\xfe";
    EXPECT_FALSE(store->setObject(bad, QStringLiteral("pet")));
    EXPECT_EQ(store->object<PetModel>(QStringLiteral("pet"))->name, QStringLiteral("Mimi"));
}

TEST_F(CryptStoreTest, KeysAreStoredAsTheirMd5)
{
    ASSERT_TRUE(store->setString(QStringLiteral("lower"), QStringLiteral("a")));
    ASSERT_TRUE(store->setString(QStringLiteral("upper"), QStringLiteral("A")));
    EXPECT_EQ(store->string(QStringLiteral("a")), QStringLiteral("lower"));
    EXPECT_EQ(store->string(QStringLiteral("A")), QStringLiteral("upper"));
    const QStringList keys = store->userDefaults()->keys();
    // The comparison depends on order: the digest of "a" starts with 0c and that of "A" with 7f.
    // Two entries also show that keys differing only in case stay apart.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("0cc175b9c0f1b6a831c399e269772661"), QStringLiteral("7fc56270e7a70fa81a5935b72eacbe29")}));
    // The quotes are part of the search because a bare letter a also occurs inside the hex
    // digests.
    EXPECT_FALSE(fileBytes(path).contains("\"a\""));

    // With encoding off, the key name itself becomes the name of the entry.
    store->setNeedEncodeKey(false);
    ASSERT_TRUE(store->setString(QStringLiteral("plain"), QStringLiteral("plainKey")));
    EXPECT_TRUE(store->userDefaults()->keys().contains(QStringLiteral("plainKey")));
}

TEST_F(CryptStoreTest, RemoveAllEmptiesTheSuiteAndItsSecrets)
{
    // Declared before the writes, so the two entries go to different places, one to the file and
    // one to the keychain, and removeAll has to clear both.
    store->declareSecretKey(QStringLiteral("LoginModel"));
    store->setInt(1, QStringLiteral("one"));
    store->setString(QStringLiteral("t"), QStringLiteral("LoginModel"));
    ASSERT_TRUE(store->removeAll());
    EXPECT_EQ(store->intValue(QStringLiteral("one"), -1), -1);
    EXPECT_EQ(store->string(QStringLiteral("LoginModel")), QString());
    EXPECT_TRUE(keychain->items.isEmpty());
    // The checks above could be met by memory alone; the reopened store shows that the file was
    // emptied too.
    store = reopen();
    EXPECT_TRUE(store->userDefaults()->keys().isEmpty());
}

TEST_F(CryptStoreTest, FileIsPrivateAndWrittenWhole)
{
    ASSERT_TRUE(store->setString(QStringLiteral("v"), QStringLiteral("k")));
    const QFileInfo file(path);
    // Owner access only, for the file and for its folder. A missing file would give -1 and fail
    // here as well.
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(file.absolutePath()), 0700) << "a folder the store created";
    // No temporary file is left beside it.
    const QStringList siblings = QDir(file.absolutePath()).entryList({file.fileName() + QStringLiteral(".*")}, QDir::Files);
    EXPECT_TRUE(siblings.isEmpty()) << siblings.join(QLatin1Char(' ')).toStdString();
}

TEST_F(CryptStoreTest, FailedWriteKeepsTheOldValue)
{
    ASSERT_TRUE(store->setString(QStringLiteral("old"), QStringLiteral("k")));
    // A directory in place of the file: the rename over it fails (also as root).
    ASSERT_TRUE(QFile::remove(path));
    // This makes a directory at the path itself with a child inside, so what stands in the way is
    // not empty.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/blocker")));
    EXPECT_FALSE(store->setString(QStringLiteral("new"), QStringLiteral("k")));
    // The file is gone, so this value can only come from memory. A failed write, remove or
    // removeAll must therefore leave the state in memory as it was, not just report false.
    EXPECT_EQ(store->string(QStringLiteral("k")), QStringLiteral("old"));
    EXPECT_FALSE(store->remove(QStringLiteral("k")));
    EXPECT_EQ(store->string(QStringLiteral("k")), QStringLiteral("old"));
    EXPECT_FALSE(store->removeAll());
    EXPECT_EQ(store->string(QStringLiteral("k")), QStringLiteral("old"));

    // Once the obstacle is gone the same store must write again, so an earlier failure may not
    // leave it stuck.
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_TRUE(store->setString(QStringLiteral("new"), QStringLiteral("k")));
    store = reopen();
    EXPECT_EQ(store->string(QStringLiteral("k")), QStringLiteral("new"));
}

TEST_F(CryptStoreTest, CipherRefusalKeepsTheOldValue)
{
    ASSERT_TRUE(store->setString(QStringLiteral("old"), QStringLiteral("k")));
    // The cipher is swapped on a live store after "old" was written, so the next write is refused
    // while there is an entry to lose.
    store->setCrypt(std::make_shared<RefusingCrypt>());
    EXPECT_FALSE(store->setString(QStringLiteral("new"), QStringLiteral("k")));
    EXPECT_EQ(store->string(QStringLiteral("k")), QStringLiteral("old"));
}

TEST_F(CryptStoreTest, ConcurrentWritersAllLand)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            // Four threads write ten separate keys each, 40 entries in one file. If a writer saved
            // a copy that lacked another thread's entry, that entry would be missing after the
            // reopen, where the default -1 matches none of the values 0 to 9.
            for (int i = 0; i < 10; ++i)
                store->setInt(i, QStringLiteral("t%1-%2").arg(t).arg(i));
        });
    for (auto &th : threads)
        th.join();
    store = reopen();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(store->intValue(QStringLiteral("t%1-%2").arg(t).arg(i), -1), i);
}

TEST(AesCrypt, KeysIvsAndRoundTrips)
{
    const QByteArray iv(16, '\x01');
    struct Case { int keyLength; int ivLength; bool made; };
    // Only keys of 16, 24 or 32 bytes with a 16-byte IV make a cipher; any other length here must
    // give null, not a padded or shortened key.
    const Case cases[] = {{16, 16, true}, {24, 16, true}, {32, 16, true}, {15, 16, false}, {33, 16, false}, {0, 16, false},
                          {16, 15, false}, {16, 0, false}};
    for (const auto &c : cases) {
        auto aes = AesCrypt::create(QByteArray(c.keyLength, 'k'), QByteArray(c.ivLength, 'i'));
        EXPECT_EQ(aes != nullptr, c.made) << c.keyLength << "/" << c.ivLength;
        if (!aes)
            continue;
        // The sizes cover the padding cases: nothing, less than a block, exactly one block, and
        // 1000 bytes, which is 62 blocks and 8 bytes over.
        for (const QByteArray &plain : {QByteArray(), QByteArray("x"), QByteArray(16, 'y'), QByteArray(1000, 'z')}) {
            const auto cipher = aes->encrypt(plain);
            ASSERT_TRUE(cipher.has_value());
            EXPECT_EQ(aes->decrypt(cipher), plain);
        }
    }
    auto aes = AesCrypt::create(QByteArray(16, 'k'), iv);
    EXPECT_FALSE(aes->encrypt(std::nullopt).has_value());
    EXPECT_FALSE(aes->decrypt(std::nullopt).has_value());
    EXPECT_FALSE(aes->decrypt(QByteArray("not base64!")).has_value());
    // "AAAA" is valid base64 but decodes to 3 bytes, so it gets past the decoding and fails on the
    // 16-byte block size.
    EXPECT_FALSE(aes->decrypt(QByteArray("AAAA")).has_value()) << "not whole blocks";
    auto wrongKey = AesCrypt::create(QByteArray(16, 'w'), iv);
    // A wrong key can fail on the padding or give other bytes, so the check asks only that the
    // plain text does not come back.
    EXPECT_NE(wrongKey->decrypt(aes->encrypt(QByteArray("secret"))), std::optional<QByteArray>(QByteArray("secret")));
}

TEST(AesCrypt, MatchesTheStandardCbcVector)
{
    // NIST SP 800-38A, F.2.1 (AES-128 CBC), first block.
    auto aes = AesCrypt::create(QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c"), QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"));
    const auto cipher = aes->encrypt(QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"));
    ASSERT_TRUE(cipher.has_value());
    // The cipher returns base64 text, so it is decoded before its length and bytes are compared.
    const QByteArray raw = QByteArray::fromBase64(*cipher);
    EXPECT_EQ(raw.size(), 32) << "one block and one block of padding";
    // Only the first block is compared, because the second holds padding that the standard vector
    // does not have.
    EXPECT_EQ(raw.left(16).toHex(), QByteArray("7649abac8119b246cee98e9b12e9197d"));
}

TEST_F(CryptStoreTest, AesCipherKeepsValuesUnreadableInTheFile)
{
    // The first store has written nothing yet, so the file will hold only what this cipher
    // produced.
    store = open(std::shared_ptr<CryptProtocol>(AesCrypt::create(QByteArray(32, 'k'), QByteArray(16, 'i'))));
    ASSERT_TRUE(store->setString(QStringLiteral("visible-marker"), QStringLiteral("k")));
    EXPECT_EQ(store->string(QStringLiteral("k")), QStringLiteral("visible-marker"));
    EXPECT_FALSE(fileBytes(path).contains("visible-marker"));
}

TEST_F(CryptStoreTest, SecretsGoToTheKeyringNotTheFile)
{
    // The key is declared before the write, so the value never passes through the file.
    store->declareSecretKey(QStringLiteral("LoginModel"));
    PetModel token;
    token.name = QStringLiteral("token-marker");
    ASSERT_TRUE(store->setObject(token, QStringLiteral("LoginModel")));
    EXPECT_FALSE(fileBytes(path).contains("token-marker"));
    // Keychain items are named by the same MD5 digest as file entries, so the lookup needs the
    // hashed name.
    const QString stored = CryptStore::md5Hex(QStringLiteral("LoginModel"));
    ASSERT_TRUE(keychain->item(QStringLiteral("com.velto.test"), stored).has_value());
    EXPECT_TRUE(keychain->item(QStringLiteral("com.velto.test"), stored)->contains("token-marker"));

    // A new store (fresh cache) reads it back from the keyring.
    store = reopen();
    store->declareSecretKey(QStringLiteral("LoginModel"));
    // Empties the call log, so calls made while opening and declaring do not count towards the
    // single read expected below.
    keychain->takeCalls();
    EXPECT_EQ(store->object<PetModel>(QStringLiteral("LoginModel"))->name, QStringLiteral("token-marker"));
    EXPECT_EQ(store->object<PetModel>(QStringLiteral("LoginModel"))->name, QStringLiteral("token-marker"));
    EXPECT_EQ(keychain->takeCalls().size(), 1) << "read once, then cached";

    ASSERT_TRUE(store->remove(QStringLiteral("LoginModel")));
    EXPECT_FALSE(keychain->item(QStringLiteral("com.velto.test"), stored).has_value());
    EXPECT_FALSE(store->object<PetModel>(QStringLiteral("LoginModel")).has_value());
}

TEST_F(CryptStoreTest, DeclaringASecretMovesAClearEntryOutOfTheFile)
{
    ASSERT_TRUE(store->setString(QStringLiteral("pk-marker"), QStringLiteral("myKeyModel_key")));
    // Shows first that the value can be found in the file in its base64 form; without this, its
    // absence after the declaration would prove nothing.
    ASSERT_TRUE(fileBytes(path).contains(QByteArray("pk-marker").toBase64()));
    store->declareSecretKey(QStringLiteral("myKeyModel_key"));
    EXPECT_TRUE(store->isSecretKey(QStringLiteral("myKeyModel_key")));
    EXPECT_FALSE(fileBytes(path).contains(QByteArray("pk-marker").toBase64()));
    EXPECT_EQ(store->string(QStringLiteral("myKeyModel_key")), QStringLiteral("pk-marker"));
}

TEST_F(CryptStoreTest, WithoutAKeyringSecretsLiveForTheSessionOnly)
{
    // Set before the key is declared, so the keyring is out of reach for the whole session.
    keychain->failWrites = true;
    keychain->failReads = true;
    store->declareSecretKey(QStringLiteral("LoginModel"));
    // Taken as a starting count, so the same warning logged earlier does not upset the check.
    const int before = logCount(QStringLiteral("kept for this session only"));
    // The write reports success although the keyring refused it, because the value is held in
    // memory and can be read back in this session.
    EXPECT_TRUE(store->setString(QStringLiteral("session-marker"), QStringLiteral("LoginModel")));
    EXPECT_TRUE(store->setString(QStringLiteral("session-marker2"), QStringLiteral("LoginModel")));
    EXPECT_EQ(store->string(QStringLiteral("LoginModel")), QStringLiteral("session-marker2"));
    EXPECT_TRUE(store->secretStore().isSessionOnly());
    EXPECT_EQ(logCount(QStringLiteral("kept for this session only")), before + 1) << "one warning";
    EXPECT_FALSE(fileBytes(path).contains("session-marker"));
    EXPECT_FALSE(fileBytes(path).contains(QByteArray("session-marker").toBase64()));
    // One write is the whole list: declaring the key made no call, and neither did the second
    // write nor the read.
    EXPECT_EQ(keychain->takeCalls(), QStringList{QStringLiteral("write ") + CryptStore::md5Hex(QStringLiteral("LoginModel"))})
        << "after the first failure the keyring is left alone";

    // The next session does not see it.
    store = reopen();
    store->declareSecretKey(QStringLiteral("LoginModel"));
    EXPECT_EQ(store->string(QStringLiteral("LoginModel")), QString());
}

TEST_F(CryptStoreTest, KeyringReadErrorGivesAnAbsentSecret)
{
    // put() skips the call log and the failure flags, so the item is there before the store looks
    // for it.
    keychain->put(QStringLiteral("com.velto.test"), CryptStore::md5Hex(QStringLiteral("userInfo")), "kept");
    keychain->failReads = true;
    store->declareSecretKey(QStringLiteral("userInfo"));
    EXPECT_EQ(store->string(QStringLiteral("userInfo")), QString());
    EXPECT_EQ(keychain->item(QStringLiteral("com.velto.test"), CryptStore::md5Hex(QStringLiteral("userInfo"))), QByteArray("kept"))
        << "the keyring item is left as it is";
}
