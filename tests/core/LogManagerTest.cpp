#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include "CoreTestSupport.h"
#include "LogManager.h"

namespace {

QString readLog()
{
    return coretest::readLogText();
}

} // namespace

TEST(LogManager, CachesPathAppendsSuffixDirectly)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    EXPECT_EQ(FileHelper::cachesPath(QStringLiteral("/qv")), base + QStringLiteral("/qv"));
    EXPECT_EQ(FileHelper::logDirectory(), base + QStringLiteral("/qv"));
}

// The manager attaches its sinks once per process, so "before set-up" only
// exists in a process where nothing has touched it yet: the case runs in a
// fresh child of its own, whatever ran before it in this one.
TEST(LogManager, RecordsBeforeSetUpReachNoSinkAndLinesHaveListForm)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QStringList faults;
            const auto expect = [&faults](bool holds, const char *what) {
                if (!holds)
                    faults << QString::fromLatin1(what);
            };
            // Written before the manager exists: must not appear anywhere.
            logInfo({QStringLiteral("before-setup-marker")});
            LogManager::shared();
            LogManager::shared(); // a second touch attaches nothing more

            logInfo({});
            logInfo({QStringLiteral("ip:"), 42});
            logInfo({QStringLiteral("quote\"inside")});
            const QString log = readLog();
            expect(!log.contains(QStringLiteral("before-setup-marker")), "a record before set-up reached the file");
            expect(log.contains(QStringLiteral(" I:[]\n")), "the empty list form");
            expect(log.contains(QStringLiteral(" I:[\"ip:\", 42]\n")), "text and number in list form");
            expect(log.contains(QStringLiteral("I:[\"quote\\\"inside\"]")), "a quote inside text is escaped");
            // Every record names the wrapper, not its caller.
            expect(log.contains(QStringLiteral("[LogManager.cpp:13] logInfo(_:prefix:) I:[]")),
                   "the record names the wrapper");
            expect(log.count(QStringLiteral("I:[]\n")) == 1, "one record per call, one file sink");
            for (const QString &fault : faults)
                std::fprintf(stderr, "%s\n", qPrintable(fault));
            if (!faults.isEmpty())
                std::fprintf(stderr, "the log:\n%s", qPrintable(log));
            // The child's scratch folder goes with it.
            QDir(testenv::scratchDir()).removeRecursively();
            std::_Exit(faults.isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LogManager, FolderAndFilesArePrivate)
{
    LogManager::shared();
    logInfo({1});
    const QFileInfo dir(FileHelper::logDirectory());
    EXPECT_EQ(dir.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    const QFileInfo file(LogManager::shared().currentLogFile());
    ASSERT_TRUE(file.exists());
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
}

// A user who opens the log right after a failed connect must find its lines:
// each line is in the file as soon as the call returns, with no flush by the
// caller and no wait for a buffer to fill.
TEST(LogManager, EveryLineIsInTheFileWhenTheCallReturns)
{
    LogManager::shared();
    const QString path = LogManager::shared().currentLogFile();
    ASSERT_FALSE(path.isEmpty());
    for (int i = 0; i < 3; ++i) {
        const QString marker = QStringLiteral("unflushed-line-%1").arg(i);
        logInfo({marker});
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().contains(marker.toUtf8())) << i;
    }
}
