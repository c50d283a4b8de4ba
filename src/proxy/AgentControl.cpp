#include "AgentControl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <mutex>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

#include "ClientRecord.h"
#include "ProxyLog.h"
#include "ProxyPaths.h"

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

// The agent records are read, written and removed under this lock, so that
// ending a leftover and recording a new start never cross.
std::mutex &recordMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct AgentRecord
{
    ProcessIdentity process;
    ProcessIdentity client;
};

struct AgentReading
{
    std::optional<AgentRecord> record;
    std::optional<ClientRecord::Fault> fault; // a file there that is not a whole record of the label
};

// Neither when there is no record.
AgentReading readRecord(const QString &label)
{
    const ClientRecord::Reading reading = ClientRecord::read(ProxyPaths::agentRecord(label));
    if (!reading.contents)
        return {std::nullopt, reading.fault};
    const QJsonObject &o = reading.contents->object;
    const auto process = ProcessIdentity::fromJson(o.value(QStringLiteral("process")).toObject());
    if (!process || o.value(QStringLiteral("label")).toString() != label)
        return {std::nullopt, ClientRecord::Fault::damaged};
    return {AgentRecord{*process, reading.contents->client}, std::nullopt};
}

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
    static AgentControl *control = [] {
        auto *made = new AgentControl;
        // Its programs are started by the main thread, whose end is the client's.
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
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
    if (QThread::currentThread() != thread()) {
        // A program started by another thread would get its end signal when that thread ends.
        qCWarning(lcProxy).noquote() << agent.label << "not started: not on the supervisor's thread";
        return false;
    }
    // What an earlier client left running on the same ports goes first.
    if (!endLeftover(agent.label, agent.program))
        qCWarning(lcProxy).noquote() << agent.label << "left running by an earlier client could not be ended";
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
    // In the child, before the program runs: SIGTERM once the client is gone.
    // A client that died before this point is no longer the parent: then the
    // program does not run at all.
    const pid_t client = ::getpid();
    process->setChildProcessModifier([client] {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != client)
            ::_exit(127);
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
    const qint64 pid = process->processId();
    recordStarted(agent, pid);
    connect(process, &QProcess::finished, this, [label = agent.label, pid] { forgetRecord(label, pid); });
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

void AgentControl::recordStarted(const AgentProgram &agent, qint64 pid)
{
    // Started means the program's execution began: /proc shows its command
    // line a moment later.
    const QString exe = QFileInfo(agent.program).canonicalFilePath();
    const QStringList commandLine = QStringList{agent.program} + agent.arguments;
    std::optional<ProcessIdentity> process;
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 1000;
    do {
        process = ProcessIdentity::of(pid);
        if (process && process->exe == exe && process->commandLine == commandLine)
            break;
        QThread::msleep(2);
    } while (QDateTime::currentMSecsSinceEpoch() < deadline);
    if (!process || process->exe != exe || process->commandLine != commandLine) {
        qCWarning(lcProxy).noquote() << agent.label << "runs, but could not be recorded";
        return;
    }
    std::lock_guard lock(recordMutex());
    QString error;
    if (!ClientRecord::write(ProxyPaths::agentRecord(agent.label),
                             {{QStringLiteral("label"), agent.label}, {QStringLiteral("process"), process->toJson()}},
                             &error))
        qCWarning(lcProxy).noquote() << agent.label << "runs, but could not be recorded:" << error;
}

void AgentControl::forgetRecord(const QString &label, qint64 pid)
{
    std::lock_guard lock(recordMutex());
    // Only this client's own record of that very process; anything else
    // there is left to the next start's clean-up.
    const auto record = readRecord(label).record;
    if (record && record->process.pid == pid && record->client.isSameProcess(ProcessIdentity::self()))
        QFile::remove(ProxyPaths::agentRecord(label));
}

bool AgentControl::endLeftover(const QString &label, const QString &program)
{
    std::lock_guard lock(recordMutex());
    const AgentReading reading = readRecord(label);
    if (reading.fault) {
        // Not a record to end anything by: out of the way, nothing ended.
        ClientRecord::setAside(ProxyPaths::agentRecord(label), *reading.fault);
        return true;
    }
    const auto &record = reading.record;
    if (!record)
        return true;
    // Its client still runs (this one, or another of this user): its own.
    if (record->client.isRunning())
        return true;
    bool ended = true;
    const QString expected = QFileInfo(program).canonicalFilePath();
    if (!expected.isEmpty() && record->process.exe == expected) {
        const ProcessControl::Ending ending = ProcessControl::end(record->process, kStopWaitMs);
        if (ending == ProcessControl::Ending::ended)
            qCInfo(lcProxy).noquote() << label << "left running by a client that did not stop it: ended";
        ended = ending != ProcessControl::Ending::failed;
    }
    if (ended)
        QFile::remove(ProxyPaths::agentRecord(label));
    return ended;
}
