/*
 * Gets the privileged helper, and the runner when the build has one, into their system location by
 * running a shell script. Default paths are picked from the application directory first and the
 * compiled-in locations second. Setup then goes from the cheapest check to the dearest: stored
 * version number, file contents, script run. The stored number is what links one call to the next,
 * and it is written only once the installed files match or the script has succeeded.
 */
#include "HelperInstaller.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <pwd.h>
#include <unistd.h>

#include "AppInfo.h"
#include "CryptStore.h"
#include "HelperProcess.h"
#include "LogManager.h"

#ifndef VELTO_BUILT_HELPER_PATH
#define VELTO_BUILT_HELPER_PATH ""
#endif
#ifndef VELTO_BUILT_RUNNER_PATH
#define VELTO_BUILT_RUNNER_PATH ""
#endif
#ifndef VELTO_INSTALL_SCRIPT_PATH
#define VELTO_INSTALL_SCRIPT_PATH ""
#endif

namespace {

QString currentUserName()
{
    const passwd *pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

// A non-empty result does not prove the file exists: when no candidate is a file, the last one is
// returned as it stands.
QString firstExisting(const QStringList &candidates)
{
    for (const QString &c : candidates)
        if (!c.isEmpty() && QFileInfo(c).isFile())
            return c;
    return candidates.isEmpty() ? QString() : candidates.back();
}

// A file that can't be opened counts as different, which sends setup on to the install script.
bool sameContent(const QString &a, const QString &b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    // Sizes are equal here and both files advance by the same 64 KiB blocks, so testing one for
    // its end is enough.
    while (!fa.atEnd()) {
        if (fa.read(1 << 16) != fb.read(1 << 16))
            return false;
    }
    return true;
}

} // namespace

HelperInstaller::HelperInstaller(Paths paths, CryptStore &store)
    : m_paths(std::move(paths)),
      m_store(store),
      m_runner([](const QString &script, const QStringList &arguments) {
          // Bash gets the script as an argument, so the script file needs no execute permission.
          return HelperProcess::runTask(QStringLiteral("/bin/bash"), QStringList{script} + arguments);
      }),
      m_buildVersion(AppInfo::buildVersion()),
      m_user(currentUserName())
{
}

HelperInstaller::Paths HelperInstaller::defaultPaths()
{
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    Paths p;
    p.installedHelper = QStringLiteral("/usr/libexec/velto/ZKHelper");
    p.builtHelper = firstExisting({appDir.isEmpty() ? QString() : appDir + QStringLiteral("/ZKHelper"),
                                   QStringLiteral(VELTO_BUILT_HELPER_PATH)});
    p.installedRunner = QStringLiteral("/usr/libexec/velto/ZKProvider");
    p.builtRunner = firstExisting({appDir.isEmpty() ? QString() : appDir + QStringLiteral("/ZKProvider"),
                                   QStringLiteral(VELTO_BUILT_RUNNER_PATH)});
    p.script = firstExisting({appDir.isEmpty() ? QString() : appDir + QStringLiteral("/install-helper.sh"),
                              QStringLiteral(VELTO_INSTALL_SCRIPT_PATH)});
    return p;
}

// Reads leading digits only: "12.3" gives 12, and text starting with a non-digit gives 0.
qint64 HelperInstaller::leadingVersion(const QString &buildVersion)
{
    qint64 v = 0;
    for (QChar c : buildVersion) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        const int digit = c.unicode() - '0';
        // Tested before multiplying, since signed overflow is undefined. At v = 922337203685477580
        // a digit 7 still fits exactly, while 8 saturates.
        if (v > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::numeric_limits<qint64>::max(); // saturates, like the platform's integer reading
        v = v * 10 + digit;
    }
    return v;
}

bool HelperInstaller::setup()
{
    printLine({QStringLiteral("HelpManager setup")});
    const qint64 current = leadingVersion(m_buildVersion);
    // -1 is below every result of leadingVersion, so it can't pass the check against the current
    // version.
    const qint64 stored = m_store.intValue(versionStoreKey(), -1);
    // The runner is installed with the helper when this build ships one.
    const bool withRunner = !m_paths.builtRunner.isEmpty() && QFileInfo(m_paths.builtRunner).isFile();
    const bool present = QFileInfo(m_paths.installedHelper).isFile()
        && (!withRunner || QFileInfo(m_paths.installedRunner).isFile());
    // A higher stored number also passes: with 12 stored, build 11 leaves the installed files
    // alone.
    if (stored >= current && present)
        return true;
    // The installed helper (and runner) are already this build's: nothing to install.
    if (present && !m_paths.builtHelper.isEmpty() && sameContent(m_paths.installedHelper, m_paths.builtHelper)
        && (!withRunner || sameContent(m_paths.installedRunner, m_paths.builtRunner))) {
        m_store.setInt(current, versionStoreKey());
        return true;
    }

    systemLog(QStringLiteral("run install script:") + m_paths.script);
    if (m_paths.script.isEmpty() || m_paths.builtHelper.isEmpty() || m_user.isEmpty()) {
        systemLog(QStringLiteral("error sh install"));
        return false;
    }
    QStringList arguments{m_paths.builtHelper, m_user};
    if (withRunner)
        arguments << m_paths.builtRunner;
    const HelperRun run = m_runner(m_paths.script, arguments);
    if (!run.ok()) {
        systemLog(QStringLiteral("error sh install"));
        logInfo({QStringLiteral("helper install failed"), run.reason()});
        return false;
    }
    if (!run.output.isEmpty())
        printLine({run.output.join(QLatin1Char('\n'))});
    systemLog(QStringLiteral("after sh install"));
    // Reached only after a successful run, so a failed install is tried again on the next call.
    m_store.setInt(current, versionStoreKey());
    return true;
}
