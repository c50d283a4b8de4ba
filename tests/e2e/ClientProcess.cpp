#include "ClientProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QUuid>

#include "DemoAccount.h"
#include "DemoGames.h"
#include "DemoStartup.h"
#include "DeploymentSettings.h"
#include "FakeService.h"
#include "TestEnv.h"

ClientFolder ClientFolder::make(const QString &prefix, const nlohmann::json &settings)
{
    ClientFolder made;
    made.folder = testenv::scratchDir() + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::Id128).left(8);
    made.home = made.folder + QStringLiteral("/home");
    made.settingsPath = made.folder + QStringLiteral("/deployment.json");
    QSaveFile file(made.settingsPath);
    made.ok = QDir().mkpath(made.home) && file.open(QIODevice::WriteOnly)
              && file.write(QByteArray::fromStdString(settings.dump(2))) >= 0 && file.commit();
    return made;
}

DemoClient DemoClient::make(const QString &prefix, const std::function<void(FakeService &)> &more)
{
    static const char kZipPassword[] = "e2e-zip-password";
    DemoClient made;
    DeploymentSettings::shared().setValues({{"zip_password", kZipPassword}});
    made.service = std::make_unique<FakeService>();
    made.service->route("mac/config/testconnect", FakeService::Reply::ok({{"api_domain", ""}, {"web_domain", ""}}));
    DemoAccount::install(*made.service);
    installDemoGames(*made.service);
    installDemoStartup(*made.service);
    if (more)
        more(*made.service);
    if (!made.service->start())
        return made;
    nlohmann::json settings = made.service->clientSettings();
    settings["zip_password"] = kZipPassword;
    made.folder = ClientFolder::make(prefix, settings);
    made.ok = made.folder.ok;
    return made;
}

ClientProcess::ClientProcess(QString home, QString settingsPath)
    : m_home(std::move(home)), m_settings(std::move(settingsPath))
{
}

ClientProcess::~ClientProcess()
{
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ClientProcess::setProgram(const QString &program, const QStringList &arguments)
{
    m_program = program;
    m_arguments = arguments;
}

QProcessEnvironment ClientProcess::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELTO_SETTINGS"), m_settings);
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheFolder());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/run"));
    env.insert(QStringLiteral("VELTO_INSTALL_ROOT"), m_home + QStringLiteral("/root"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

void ClientProcess::start()
{
    QDir().mkpath(m_home + QStringLiteral("/run"));
    QFile::setPermissions(m_home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_process.setProcessEnvironment(environment());
    // VELTO_E2E_CLIENT may name a wrapper (a debugger, a core-dump script) to run instead.
    m_process.setProgram(!m_program.isEmpty() ? m_program
                                              : qEnvironmentVariable("VELTO_E2E_CLIENT", QStringLiteral(VELTO_APP_PATH)));
    m_process.setArguments(m_arguments);
    m_process.start();
}

void ClientProcess::collect()
{
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

bool ClientProcess::terminate(int timeoutMs)
{
    if (!isRunning())
        return true;
    m_process.terminate();
    return waitForExit(timeoutMs);
}

bool ClientProcess::killHard(int timeoutMs)
{
    if (!isRunning())
        return true;
    m_process.kill();
    return waitForExit(timeoutMs);
}

void ClientProcess::writeLine(const QByteArray &line)
{
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(5000);
}

bool ClientProcess::waitForExit(int timeoutMs)
{
    const bool done = testenv::waitUntil([&] {
        collect();
        return !isRunning();
    }, timeoutMs);
    collect();
    return done;
}

QString ClientProcess::standardOutput()
{
    collect();
    return QString::fromUtf8(m_out);
}

QString ClientProcess::standardError()
{
    collect();
    return QString::fromUtf8(m_err);
}

QString ClientProcess::logText() const
{
    QString text;
    // The log folder "qv" in the client's cache folder.
    QDirIterator it(cacheFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QStringLiteral("/qv/")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}
