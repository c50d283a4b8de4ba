#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AtomicFile.h"
#include "Store.h"
#include "TestEnv.h"
#include "UserDefaults.h"

namespace {

QString scratchFile(const QString &name)
{
    const QString dir = testenv::caseDir() + QStringLiteral("/defaults");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

void writeRaw(const QString &path, const QByteArray &bytes, QFile::Permissions mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    f.setPermissions(mode);
}

} // namespace

TEST(UserDefaults, SuiteNames)
{
    struct Case { const char *name; bool valid; };
    const Case cases[] = {
        {"Aes_Store_VELTO1", true}, {"a", true}, {"com.velto-x", true}, {"", false}, {"../up", false},
        {"a/b", false}, {".hidden", false}, {"-dash", false}, {"空", false}, {"Deployment", false},
        {"name\n", false}, {"na me", false}, {"S1.json", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UserDefaults::isValidSuiteName(QString::fromUtf8(c.name)), c.valid) << c.name;
        EXPECT_EQ(UserDefaults::suite(QString::fromUtf8(c.name)) != nullptr, c.valid) << c.name;
    }
    // Up to 128 characters.
    EXPECT_TRUE(UserDefaults::isValidSuiteName(QString(128, QLatin1Char('n'))));
    EXPECT_FALSE(UserDefaults::isValidSuiteName(QString(129, QLatin1Char('n'))));
    EXPECT_EQ(UserDefaults::suite(QStringLiteral("S1"))->path(), UserDefaults::folder() + QStringLiteral("/S1.json"));
    EXPECT_EQ(UserDefaults::suite(QStringLiteral("S1")), UserDefaults::suite(QStringLiteral("S1"))) << "one object per file";
}

TEST(UserDefaults, ValueKindsSurviveReopening)
{
    const QString path = scratchFile(QStringLiteral("kinds.json"));
    {
        auto d = UserDefaults::atPath(path);
        EXPECT_TRUE(d->setString(QStringLiteral("文本"), QStringLiteral("s")));
        EXPECT_TRUE(d->setData(QByteArray("\x00\x01\xff", 3), QStringLiteral("b")));
        EXPECT_TRUE(d->setObject(true, QStringLiteral("t")));
        EXPECT_TRUE(d->setObject(qint64(-5), QStringLiteral("i")));
        EXPECT_TRUE(d->setObject(2.5, QStringLiteral("d")));
        EXPECT_FALSE(d->setObject(QVariantList{1, 2}, QStringLiteral("list"))) << "not a kind the file keeps";
    }
    auto d = UserDefaults::atPath(path);
    EXPECT_EQ(d->string(QStringLiteral("s")), QStringLiteral("文本"));
    EXPECT_EQ(d->data(QStringLiteral("b")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d->object(QStringLiteral("t")), QVariant(true));
    EXPECT_EQ(d->object(QStringLiteral("i")), QVariant(qlonglong(-5)));
    EXPECT_EQ(d->object(QStringLiteral("d")), QVariant(2.5));
    EXPECT_FALSE(d->object(QStringLiteral("list")).isValid());
    // Typed reads of another kind give nothing.
    EXPECT_EQ(d->string(QStringLiteral("b")), QString());
    EXPECT_FALSE(d->data(QStringLiteral("s")).has_value());
}

TEST(UserDefaults, UnreadableFileIsSetAsideAndLooseModeTightened)
{
    const QString broken = scratchFile(QStringLiteral("broken.json"));
    writeRaw(broken, "{ not json", QFile::ReadOwner | QFile::WriteOwner);
    auto d = UserDefaults::atPath(broken);
    EXPECT_TRUE(d->keys().isEmpty());
    EXPECT_TRUE(QFile::exists(broken + QStringLiteral(".corrupt")));
    EXPECT_TRUE(d->setString(QStringLiteral("v"), QStringLiteral("k")));

    const QString loose = scratchFile(QStringLiteral("loose.json"));
    writeRaw(loose, R"({"k":"v"})", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    auto l = UserDefaults::atPath(loose);
    EXPECT_EQ(l->string(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(QFileInfo(loose).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST(AtomicFile, ReplacesWholeFilesAndReportsFailures)
{
    const QString path = scratchFile(QStringLiteral("deep/er/file.txt"));
    QString error;
    ASSERT_TRUE(AtomicFile::write(path, "one", 0600, &error)) << error.toStdString();
    ASSERT_TRUE(AtomicFile::write(path, "two", 0640, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("two"));
    EXPECT_EQ(int(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther)), int(QFile::ReadGroup));

    // A symbolic link at the target is replaced, not written through.
    const QString target = scratchFile(QStringLiteral("target.txt"));
    writeRaw(target, "untouched", QFile::ReadOwner | QFile::WriteOwner);
    const QString link = scratchFile(QStringLiteral("link.txt"));
    QFile::remove(link); // the file an earlier run left there
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(AtomicFile::write(link, "new"));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());

    const QString dirInTheWay = scratchFile(QStringLiteral("dir-in-the-way"));
    QDir().mkpath(dirInTheWay + QStringLiteral("/x"));
    EXPECT_FALSE(AtomicFile::write(dirInTheWay, "x", 0600, &error));
    EXPECT_TRUE(error.contains(dirInTheWay)) << error.toStdString();
    EXPECT_TRUE(QDir(scratchFile(QString())).entryList({QStringLiteral("dir-in-the-way.*")}).isEmpty()) << "no temporary left";
}

TEST(Store, SharedStoreUsesItsSuiteAndDeclaresTheSecrets)
{
    Store &s = Store::shared();
    EXPECT_EQ(&s, &Store::shared());
    EXPECT_EQ(s.cryptStore().userDefaults()->path(), UserDefaults::folder() + QStringLiteral("/Aes_Store_VELTO1.json"));
    EXPECT_TRUE(s.cryptStore().needEncodeKey());
    for (const QString &key : {QStringLiteral("LoginModel"), QStringLiteral("userInfo"), QStringLiteral("myKeyModel_key")})
        EXPECT_TRUE(s.cryptStore().isSecretKey(key)) << key.toStdString();
    EXPECT_FALSE(s.cryptStore().isSecretKey(QStringLiteral("gameList_Key")));
    EXPECT_EQ(s.cryptStore().secretStore().service(), QStringLiteral("com.velto.Aes_Store_VELTO1"));
}
