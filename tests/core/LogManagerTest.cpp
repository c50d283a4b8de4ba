#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "CoreTestSupport.h"
#include "LogManager.h"
#include "TestEnv.h"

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

TEST(LogManager, RecordsBeforeSetUpReachNoSinkAndLinesHaveListForm)
{
    // The log is set up once per process, by whichever test comes first: the
    // case runs in a process of its own.
    if (!testenv::childMode("log-before-setup")) {
        EXPECT_EQ(testenv::runChild(QStringLiteral("LogManager.RecordsBeforeSetUpReachNoSinkAndLinesHaveListForm"),
                                    QStringLiteral("log-before-setup"), false, QProcessEnvironment::systemEnvironment()),
                  QStringLiteral("passed"));
        return;
    }
    // Written before the manager exists: must not appear anywhere.
    logInfo({QStringLiteral("before-setup-marker")});
    LogManager::shared();
    LogManager::shared(); // a second touch attaches nothing more

    logInfo({});
    logInfo({QStringLiteral("ip:"), 42});
    logInfo({QStringLiteral("quote\"inside")});
    const QString log = readLog();
    EXPECT_FALSE(log.contains(QStringLiteral("before-setup-marker")));
    EXPECT_TRUE(log.contains(QStringLiteral(" I:[]\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" I:[\"ip:\", 42]\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("I:[\"quote\\\"inside\"]")));
    // Every record names the wrapper, not its caller.
    EXPECT_TRUE(log.contains(QStringLiteral("[LogManager.cpp:13] logInfo(_:prefix:) I:[]")));
    EXPECT_EQ(log.count(QStringLiteral("I:[]\n")), 1) << "one record per call, one file sink";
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
