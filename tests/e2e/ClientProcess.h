#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

class FakeService;

// The real client run as a child process: headless (offscreen), its home and
// XDG folders in a folder of its own, pointed at a settings file, its output
// collected. The helper install it does at start-up goes under the same
// folder, never into the system's folders.
// A folder of a test's own for one client (under the test scratch folder,
// named after prefix): its home folder, and its settings file written with
// settings. ok is false when the file could not be written.
struct ClientFolder
{
    QString folder;
    QString home;
    QString settingsPath;
    bool ok = false;

    static ClientFolder make(const QString &prefix, const nlohmann::json &settings);
};

// The fake service a client of an end-to-end test talks to, started with the
// demo account, games and start-up replies (and what more adds before it
// starts), and the client's folder with settings pointing at it; the demo
// archives' zip password is set on both sides. ok is false when either failed.
struct DemoClient
{
    std::unique_ptr<FakeService> service;
    ClientFolder folder;
    bool ok = false;

    static DemoClient make(const QString &prefix, const std::function<void(FakeService &)> &more = {});
};

class ClientProcess
{
public:
    // home: the client's home folder (kept between runs to see a second start).
    ClientProcess(QString home, QString settingsPath);
    ~ClientProcess();

    // Another program in the client's place, with the same environment (a
    // probe built from the client's own libraries).
    void setProgram(const QString &program, const QStringList &arguments = {});
    void start();
    // SIGTERM, the way the desktop asks a program to end; waits for the exit.
    bool terminate(int timeoutMs = 20000);
    // SIGKILL, as a crash or "kill -9" ends it: nothing of it runs on.
    bool killHard(int timeoutMs = 20000);
    bool waitForExit(int timeoutMs);
    // A line to its standard input.
    void writeLine(const QByteArray &line);
    // The environment it runs with (home, XDG folders, headless platform).
    QProcessEnvironment environment() const;

    // Output so far (reads what has arrived).
    QString standardOutput();
    QString standardError();
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }

    QString configFolder() const { return m_home + QStringLiteral("/.config"); }
    QString cacheFolder() const { return m_home + QStringLiteral("/.cache"); }
    // The text of the client's log files.
    QString logText() const;

private:
    void collect();

    QString m_home;
    QString m_settings;
    QString m_program;
    QStringList m_arguments;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};
