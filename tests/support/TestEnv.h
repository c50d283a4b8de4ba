#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <ostream>

namespace testenv {

// A fresh temporary folder that lives until the test program ends.
QString scratchDir();

// A folder of the running test case's own under scratchDir(), made on first
// use: new for every run of a case (also with --gtest_repeat), so files with
// fixed names never meet what another case, or an earlier run, left there.
QString caseDir();
// Counts the runs of cases for caseDir(); the test mains install it.
void watchCaseRuns();

// Runs the Qt event loop until pred() is true or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// True when a library whose file name contains name is mapped into the
// process pid (0: this process), after /proc/<pid>/maps.
bool isMapped(const QString &name, qint64 pid = 0);

// True when the test program runs as root (tests needing root skip otherwise).
bool isRoot();

// Runs the gtest case `filter` of program (this one by default) in a child
// process, with env and the child mode `mode` (childMode), under
// dbus-run-session (a private session bus) when ownBus. Its gtest summary:
// "passed", "skipped: ..." or the end of its output.
QString runChild(const QString &filter, const QString &mode, bool ownBus, QProcessEnvironment env,
                 const QString &program = QCoreApplication::applicationFilePath());
// True in a child that runChild started with this mode.
bool childMode(const char *mode);

// Standard output of this process, sent to a file of its own while the
// capture lives; finish() ends it and gives what was written.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    QByteArray finish();

private:
    QString m_path;
    int m_saved = -1;
};

} // namespace testenv

// Readable QString values in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
