#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// What runs one local proxy program: its label, program, arguments, working
// folder and log file. The same description becomes the systemd user unit
// and is what the client's own supervisor starts.
struct AgentProgram
{
    QString label; // "velto-ss-local" or "velto-privoxy"
    QString program;
    QStringList arguments;
    QString workingDirectory;
    QString logPath;
    QString unitPath;
    QString description;

    // The unit file's text; empty when a value cannot be written into a
    // unit safely (a quote, a backslash or a line break in it).
    QString unitText() const;
};

// Starts, stops and reloads the two programs. Two ways: systemd user units
// when a user manager runs, otherwise the client's own supervisor, which
// keeps each program running (restarting it when it exits, at most a few
// times a minute) and stops it when asked or when the client quits. Every
// operation waits for its outcome and says whether it worked. Main thread.
//
// The supervisor's programs end with the client however it ends: each gets
// SIGTERM when the client dies (PR_SET_PDEATHSIG, set in the child before
// the program runs), and each has a record in the state folder (its pid,
// start time, program, command line and folder, and the client that started
// it) so that what a client left running can be ended later: endLeftover()
// ends a label's program only when the record still names that very process
// of this user and the client that started it no longer runs. A file in a
// record's place that is not a whole record of this user's client (a link,
// a FIFO, another user's file, one over the bound, a damaged one) ends
// nothing and is set aside, with a notice.
class AgentControl : public QObject
{
    Q_OBJECT
public:
    enum class Backend { systemd, supervisor };

    static AgentControl &shared();
    static Backend detectBackend();
    void setBackend(Backend backend) { m_backend = backend; }
    Backend backend() const { return m_backend; }

    bool start(const AgentProgram &agent);
    bool stop(const QString &label);
    bool reload(const AgentProgram &agent);
    bool isRunning(const QString &label) const;
    qint64 processId(const QString &label) const;
    // Stops everything the supervisor runs.
    void stopAll();

    // Ends what a client of this user that no longer runs left of a label:
    // the supervisor's program by its record (program must be the one the
    // record names), or the systemd unit when the user manager runs it.
    // True when nothing of it runs any more. Any thread.
    static bool endLeftover(const QString &label, const QString &program);

private:
    AgentControl();
    bool systemctl(const QStringList &arguments, QString *error = nullptr);
    bool superviseStart(const AgentProgram &agent);
    bool superviseStop(const QString &label);
    void recordStarted(const AgentProgram &agent, qint64 pid);
    static void forgetRecord(const QString &label, qint64 pid);

    struct Supervised
    {
        AgentProgram agent;
        QPointer<QProcess> process;
        QList<qint64> restarts; // ms since epoch
        bool stopping = false;
        bool starting = false;
    };
    Backend m_backend;
    QHash<QString, std::shared_ptr<Supervised>> m_supervised;
};
