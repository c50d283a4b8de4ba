#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <zip.h>

#include "LinesTestSupport.h"
#include "ZipArchive.h"

using namespace linestest;

namespace {

// An archive written with libzip directly, for entries our own packer would
// never make (links).
QByteArray rawArchive(const std::vector<std::pair<std::string, std::string>> &files, const std::string &linkName = {})
{
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, nullptr);
    zip_source_keep(target);
    zip_t *zip = zip_open_from_source(target, ZIP_TRUNCATE, nullptr);
    for (const auto &[name, data] : files) {
        zip_source_t *src = zip_source_buffer(zip, data.data(), data.size(), 0);
        zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    static const std::string linkTarget = "/etc/passwd";
    if (!linkName.empty()) {
        zip_source_t *src = zip_source_buffer(zip, linkTarget.data(), linkTarget.size(), 0);
        const zip_int64_t index = zip_file_add(zip, linkName.c_str(), src, ZIP_FL_OVERWRITE);
        zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    }
    zip_close(zip);
    zip_source_open(target);
    zip_stat_t st;
    zip_source_stat(target, &st);
    QByteArray out(qsizetype(st.size), '\0');
    zip_source_read(target, out.data(), st.size);
    zip_source_close(target);
    zip_source_free(target);
    return out;
}

} // namespace

TEST(ZipArchive, PackedEntriesReadBackWithThePassword)
{
    const auto archive = ZipArchive::pack({{"games.json", "[1,2]"}, {"sub/notes.txt", "hello"}}, "pw");
    ASSERT_TRUE(archive);
    QString error;
    const auto entries = ZipArchive::read(*archive, "pw", &error);
    ASSERT_TRUE(entries) << error.toStdString();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "games.json");
    EXPECT_EQ((*entries)[0].data, "[1,2]");
    EXPECT_EQ((*entries)[1].name, "sub/notes.txt");
    EXPECT_EQ((*entries)[1].data, "hello");
}

TEST(ZipArchive, RefusesWrongOrMissingPasswordAndDamage)
{
    const QByteArray archive = *ZipArchive::pack({{"games.json", QByteArray(4000, 'x')}}, "right");
    QByteArray damaged = archive;
    damaged[damaged.size() / 3] = char(damaged[damaged.size() / 3] ^ 0x5A);
    const struct { const char *what; QByteArray bytes; QByteArray password; } cases[] = {
        {"wrong password", archive, "wrong"},
        {"no password", archive, ""},
        {"damaged bytes", damaged, "right"},
        {"not a zip", "plain text, not an archive", "right"},
        {"empty", QByteArray(), "right"},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(ZipArchive::read(c.bytes, c.password, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

TEST(ZipArchive, EntryNamesThatLeaveTheFolderAreUnsafe)
{
    const struct { const char *name; bool safe; } cases[] = {
        {"games.json", true},     {"a/b/c.json", true},  {"folder/", true},
        {"../evil.json", false},  {"a/../../b", false},  {"/etc/passwd", false},
        {"a\\..\\b", false},      {"C:/x", false},       {"./x", false},
        {"a//b", false},          {"", false},           {"..", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZipArchive::isSafeEntryName(QString::fromUtf8(c.name)), c.safe) << c.name;
}

TEST(ZipArchive, ArchiveWithAnEscapingEntryIsRefusedWhole)
{
    const QString root = freshDir(QStringLiteral("zip"));
    const QString target = root + QStringLiteral("/target");
    QDir().mkpath(target);
    for (const char *evil : {"../evil.json", "/tmp/evil.json", "a/../../evil.json"}) {
        const QByteArray archive = *ZipArchive::pack({{"games.json", "[]"}, {evil, "owned"}}, "pw");
        QString error;
        EXPECT_FALSE(ZipArchive::extract(archive, "pw", target, {}, &error)) << evil;
        EXPECT_FALSE(QFile::exists(target + QStringLiteral("/games.json"))) << evil;
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("/evil.json"))) << evil;
    }
}

TEST(ZipArchive, LinkEntriesAreRefused)
{
    const QByteArray archive = rawArchive({{"games.json", "[]"}}, "link");
    QString error;
    EXPECT_FALSE(ZipArchive::read(archive, {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("link"))) << error.toStdString();
}

TEST(ZipArchive, ExtractWritesOnlyTheNamedEntries)
{
    const QString target = freshDir(QStringLiteral("zip"));
    const QByteArray archive = *ZipArchive::pack({{"games.json", "[1]"}, {"other.txt", "x"}}, "pw");
    ASSERT_TRUE(ZipArchive::extract(archive, "pw", target, {QStringLiteral("games.json")}));
    EXPECT_EQ(readFile(target + QStringLiteral("/games.json")), "[1]");
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("/other.txt")));
    // An archive without the wanted entry writes nothing.
    EXPECT_FALSE(ZipArchive::extract(archive, "pw", target, {QStringLiteral("game_zones.json")}));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("/game_zones.json")));
}

TEST(ZipArchive, ExtractCreatesSubfoldersInsideTheTarget)
{
    const QString target = freshDir(QStringLiteral("zip"));
    const QByteArray archive = *ZipArchive::pack({{"a/b/c.txt", "deep"}}, {});
    ASSERT_TRUE(ZipArchive::extract(archive, {}, target));
    EXPECT_EQ(readFile(target + QStringLiteral("/a/b/c.txt")), "deep");
}

TEST(ZipArchive, ExtractDoesNotWriteThroughALinkedFolder)
{
    const QString root = freshDir(QStringLiteral("zip"));
    const QString target = root + QStringLiteral("/target");
    const QString outside = root + QStringLiteral("/outside");
    QDir().mkpath(target);
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/sub")));
    const QByteArray archive = *ZipArchive::pack({{"sub/x.txt", "owned"}}, {});
    EXPECT_FALSE(ZipArchive::extract(archive, {}, target));
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/x.txt")));
}

TEST(ZipArchive, SizeLimitStopsOversizedArchives)
{
    const QByteArray archive = *ZipArchive::pack({{"big.json", QByteArray(100000, 'a')}}, {});
    QString error;
    EXPECT_FALSE(ZipArchive::read(archive, {}, &error, 50000));
    EXPECT_TRUE(ZipArchive::read(archive, {}, &error, 200000));
}
