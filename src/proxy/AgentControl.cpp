#include "AgentControl.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "ProxyLog.h"

namespace {

// systemd expands "%" specifiers (and "$" in command lines): keep them literal.
QString unitLiteral(const QString &value)
{
    QString text = value;
    return text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QString unitQuoted(const QString &value)
{
    QString text = value;
    text.replace(QLatin1Char('%'), QStringLiteral("%%")).replace(QLatin1Char('$'), QStringLiteral("$$"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool unitSafe(const QString &value)
{
    return !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\\')) && !value.contains(QLatin1Char('\n')) &&
           !value.contains(QLatin1Char('\r'));
}

constexpr int kStopWaitMs = 3000;
constexpr int kMaxRestartsPerMinute = 5;

} // namespace

QString AgentProgram::unitText() const
{
    QStringList all{program, workingDirectory, logPath, description};
    all += arguments;
    for (const QString &value : all)
        if (!unitSafe(value))
            return QString();
    QStringList command{unitQuoted(program)};
    for (const QString &argument : arguments)
        command << unitQuoted(argument);
    return QStringLiteral("[Unit]\nDescription=%1\n\n[Service]\nType=simple\nWorkingDirectory=%2\nExecStart=%3\n"
                          "Restart=always\nRestartSec=2\nStandardOutput=append:%4\nStandardError=append:%4\n\n"
                          "[Install]\nWantedBy=default.target\n")
        .arg(unitLiteral(description), unitLiteral(workingDirectory), command.join(QLatin1Char(' ')), unitLiteral(logPath));
}

AgentControl::AgentControl() : m_backend(detectBackend()) {}

AgentControl &AgentControl::shared()
{
    static AgentControl *control = new AgentControl;
    return *control;
}

AgentControl::Backend AgentControl::detectBackend()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool userManager = !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/systemd/private")) &&
                             !QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty();
    return userManager ? Backend::systemd : Backend::supervisor;
}

bool AgentControl::systemctl(const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("systemctl")),
                  QStringList{QStringLiteral("--user")} + arguments);
    const bool ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && error)
        *error = QString::fromUtf8(process.readAllStandardError().trimmed());
    return ok;
}

bool AgentControl::start(const AgentProgram &agent)
{
    QDir().mkpath(QFileInfo(agent.logPath).absolutePath());
    if (m_backend == Backend::systemd) {
        const QString unit = agent.label + QStringLiteral(".service");
        return systemctl({QStringLiteral("daemon-reload")}) && systemctl({QStringLiteral("start"), unit});
    }
    return superviseStart(agent);
}

bool AgentControl::stop(const QString &label)
{
    if (m_backend == Backend::systemd)
        return systemctl({QStringLiteral("stop"), label + QStringLiteral(".service")});
    return superviseStop(label);
}

bool AgentControl::reload(const AgentProgram &agent)
{
    if (m_backend == Backend::systemd) {
        const QString unit = agent.label + QStringLiteral(".service");
        return systemctl({QStringLiteral("daemon-reload")}) && systemctl({QStringLiteral("restart"), unit});
    }
    superviseStop(agent.label);
    return superviseStart(agent);
}

bool AgentControl::isRunning(const QString &label) const
{
    const auto it = m_supervised.find(label);
    return it != m_supervised.end() && (*it)->process && (*it)->process->state() == QProcess::Running;
}

qint64 AgentControl::processId(const QString &label) const
{
    const auto it = m_supervised.find(label);
    return it != m_supervised.end() && (*it)->process ? (*it)->process->processId() : 0;
}

bool AgentControl::superviseStart(const AgentProgram &agent)
{
    auto &entry = m_supervised[agent.label];
    if (!entry)
        entry = std::make_shared<Supervised>();
    entry->agent = agent;
    entry->stopping = false;
    if (entry->process && entry->process->state() != QProcess::NotRunning)
        return true;
    auto *process = new QProcess(this);
    process->setProgram(agent.program);
    process->setArguments(agent.arguments);
    process->setWorkingDirectory(agent.workingDirectory);
    process->setStandardOutputFile(agent.logPath, QIODevice::Append);
    process->setStandardErrorFile(agent.logPath, QIODevice::Append);
    process->setStandardInputFile(QProcess::nullDevice());
    entry->process = process;
    std::weak_ptr<Supervised> weak = entry;
    connect(process, &QProcess::finished, this, [this, weak, process](int code, QProcess::ExitStatus) {
        process->deleteLater();
        auto supervised = weak.lock();
        if (!supervised || supervised->stopping || supervised->starting || supervised->process != process)
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        supervised->restarts.removeIf([now](qint64 t) { return now - t > 60000; });
        if (supervised->restarts.size() >= kMaxRestartsPerMinute) {
            qCWarning(lcProxy).noquote() << supervised->agent.label << "keeps exiting; not restarted (status" << code << ")";
            return;
        }
        supervised->restarts << now;
        qCWarning(lcProxy).noquote() << supervised->agent.label << "exited (status" << code << "); restarting";
        const AgentProgram agent = supervised->agent;
        QTimer::singleShot(1000, this, [this, agent, weak] {
            if (auto s = weak.lock(); s && !s->stopping)
                superviseStart(agent);
        });
    });
    entry->starting = true;
    process->start();
    if (!process->waitForStarted(5000)) {
        entry->starting = false;
        qCWarning(lcProxy).noquote() << agent.label << "could not start:" << process->errorString();
        entry->stopping = true;
        process->deleteLater();
        entry->process = nullptr;
        return false;
    }
    // A program that exits at once (a bad configuration) did not start.
    const bool exited = process->waitForFinished(300);
    entry->starting = false;
    if (exited) {
        qCWarning(lcProxy).noquote() << agent.label << "exited at once; see" << agent.logPath;
        entry->stopping = true;
        entry->process = nullptr;
        return false;
    }
    return true;
}

bool AgentControl::superviseStop(const QString &label)
{
    const auto it = m_supervised.find(label);
    if (it == m_supervised.end())
        return true;
    auto supervised = *it;
    supervised->stopping = true;
    QPointer<QProcess> process = supervised->process;
    supervised->process = nullptr;
    if (!process || process->state() == QProcess::NotRunning)
        return true;
    process->terminate();
    if (!process->waitForFinished(kStopWaitMs)) {
        process->kill();
        process->waitForFinished(kStopWaitMs);
    }
    return true;
}

void AgentControl::stopAll()
{
    for (const QString &label : m_supervised.keys())
        superviseStop(label);
}
