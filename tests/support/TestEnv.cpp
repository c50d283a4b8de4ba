#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace testenv {

QString scratchDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velto-test-XXXXXX"));
    return dir.path();
}

namespace {

int g_caseRuns = 0;

class CaseRuns : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override { ++g_caseRuns; }
};

} // namespace

void watchCaseRuns()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseRuns);
}

QString caseDir()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = info ? QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()),
                                                            QString::fromUtf8(info->name()))
                              : QStringLiteral("outside-a-case");
    const QString dir = scratchDir() + QStringLiteral("/cases/%1-").arg(g_caseRuns) + name.replace(QLatin1Char('/'), QLatin1Char('-'));
    QDir().mkpath(dir);
    return dir;
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

bool isMapped(const QString &name, qint64 pid)
{
    QFile maps(pid ? QStringLiteral("/proc/%1/maps").arg(pid) : QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0 && QString::fromUtf8(line.mid(slash + 1)).contains(name))
            return true;
    }
    return false;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

namespace {
constexpr const char *kChildVariable = "VELTO_TEST_CHILD";
} // namespace

QString runChild(const QString &filter, const QString &mode, bool ownBus, QProcessEnvironment env, const QString &program)
{
    env.insert(QLatin1String(kChildVariable), mode);
    QStringList args{program, QStringLiteral("--gtest_filter=") + filter};
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (ownBus) {
        p.setProgram(QStringLiteral("dbus-run-session"));
        p.setArguments(QStringList{QStringLiteral("--")} + args);
    } else {
        p.setProgram(args.takeFirst());
        p.setArguments(args);
    }
    p.start();
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("child did not finish");
    }
    const QString out = QString::fromUtf8(p.readAll());
    if (out.contains(QLatin1String("[  SKIPPED ] 1 test")))
        return QStringLiteral("skipped: ") + out.section(QStringLiteral("Skipped"), 1).left(300);
    if (out.contains(QLatin1String("[  PASSED  ] 1 test")) && p.exitCode() == 0)
        return QStringLiteral("passed");
    return out.right(4000);
}

bool childMode(const char *mode) { return qEnvironmentVariable(kChildVariable) == QLatin1String(mode); }

StdoutCapture::StdoutCapture()
{
    QTemporaryFile file(scratchDir() + QStringLiteral("/stdout-XXXXXX.txt"));
    file.setAutoRemove(false);
    file.open();
    m_path = file.fileName();
    file.close();
    std::fflush(stdout);
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_TRUNC);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

QByteArray StdoutCapture::finish()
{
    if (m_saved >= 0) {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace testenv
