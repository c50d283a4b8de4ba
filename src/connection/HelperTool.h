#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// One finished run of the helper tool (or of another program).
struct HelperRun
{
    bool started = false; // false: the program could not be launched
    int exitStatus = -1;  // its exit status; -1 when it did not exit normally
    // Standard output and standard error: each decoded as UTF-8, trimmed of
    // line feeds at both ends and split at "\n"; empty when a stream does not
    // decode.
    QStringList output;
    QStringList error;

    bool ok() const { return started && exitStatus == 0; }
    // The helper's one-line reason, or a description of the launch failure.
    QString reason() const;
};

// The output side of a started tunnel runner.
class RunnerOutput
{
public:
    virtual ~RunnerOutput() = default;
    // Stops reading (the runner itself is ended by ovStop). Returns once the
    // reader has stopped; no callback runs after it.
    virtual void stop() = 0;
};

// Where a runner's output goes. The callbacks run on the reader's thread.
struct RunnerSink
{
    std::function<void(const QByteArray &bytes)> output; // the next bytes of standard output
    std::function<void(const HelperRun &run)> launched;  // the helper of the start has exited
    std::function<void()> ended;                         // end of output: the runner has closed it
};

// How the client runs the privileged helper tool: one command word and its
// operands per run, texts that are secret on standard input.
class HelperTool
{
public:
    virtual ~HelperTool() = default;

    virtual QString path() const = 0;

    // Runs the helper and waits for it. input, when given, is written to its
    // standard input, which is then closed; without it standard input is empty.
    virtual HelperRun run(const QStringList &arguments, const std::optional<QByteArray> &input = std::nullopt) = 0;

    // Starts the helper whose standard output the tunnel runner inherits
    // (ovStart) and reads that output until its end. When the helper cannot be
    // launched, sink.launched gets a run with started false before this returns
    // nullptr.
    virtual std::shared_ptr<RunnerOutput> startRunner(const QStringList &arguments, RunnerSink sink) = 0;
};
