#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include <memory>
#include <optional>

#include "HelperTool.h"

// A runner whose output the test writes.
class FakeRunner : public RunnerOutput
{
public:
    explicit FakeRunner(RunnerSink sink) : m_sink(std::move(sink)) {}

    void write(const QByteArray &bytes)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_stopped && !m_ended && m_sink.output)
            m_sink.output(bytes);
    }
    // The runner closes its output (it ended).
    void end()
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopped || m_ended)
            return;
        m_ended = true;
        if (m_sink.ended)
            m_sink.ended();
    }
    void stop() override
    {
        QMutexLocker lock(&m_mutex);
        m_stopped = true;
    }
    bool stopped() const
    {
        QMutexLocker lock(&m_mutex);
        return m_stopped;
    }
    bool ended() const
    {
        QMutexLocker lock(&m_mutex);
        return m_ended;
    }

private:
    mutable QRecursiveMutex m_mutex;
    RunnerSink m_sink;
    bool m_stopped = false;
    bool m_ended = false;
};

// A helper tool that records every run and answers as told. Runs happen on
// the controller's background thread.
class FakeHelperTool : public HelperTool
{
public:
    struct Call
    {
        QStringList arguments;
        std::optional<QByteArray> input;
    };

    static HelperRun exited(int status, const QString &reason = QString())
    {
        HelperRun r;
        r.started = true;
        r.exitStatus = status;
        if (!reason.isEmpty())
            r.error = QStringList{QStringLiteral("ZKHelper: ") + reason};
        return r;
    }
    static HelperRun notLaunched()
    {
        HelperRun r;
        r.error = QStringList{QStringLiteral("/fake/ZKHelper: No such file or directory")};
        return r;
    }

    QString path() const override { return QStringLiteral("/fake/ZKHelper"); }

    HelperRun run(const QStringList &arguments, const std::optional<QByteArray> &input) override
    {
        const QString line = arguments.join(QLatin1Char(' '));
        {
            QMutexLocker lock(&m_mutex);
            m_calls.push_back({arguments, input});
            while (m_gates.contains(line))
                m_gateOpened.wait(&m_mutex);
        }
        // Like the real helper: ovStop ends the recorded runner.
        if (!arguments.isEmpty() && arguments.front() == QLatin1String("ovStop")) {
            if (auto r = runner())
                r->end();
        }
        QMutexLocker lock(&m_mutex);
        return m_results.value(line, m_results.value(arguments.value(0), exited(0)));
    }

    std::shared_ptr<RunnerOutput> startRunner(const QStringList &arguments, RunnerSink sink) override
    {
        HelperRun launched;
        QByteArray initial;
        {
            QMutexLocker lock(&m_mutex);
            m_calls.push_back({arguments, std::nullopt});
            launched = m_results.value(arguments.join(QLatin1Char(' ')), exited(0));
            initial = m_initialOutput;
        }
        if (!launched.started) {
            if (sink.launched)
                sink.launched(launched);
            return nullptr;
        }
        auto r = std::make_shared<FakeRunner>(sink);
        {
            QMutexLocker lock(&m_mutex);
            m_runner = r;
        }
        if (sink.launched)
            sink.launched(launched);
        if (!initial.isEmpty())
            r->write(initial);
        if (launched.exitStatus != 0)
            r->end(); // a failed start leaves no runner: its output ends at once
        return r;
    }

    // The answer for a command line ("setDNS", "runCommand add default 192.0.2.1")
    // or for every run of a command word.
    void setResult(const QString &commandLineOrWord, const HelperRun &result)
    {
        QMutexLocker lock(&m_mutex);
        m_results.insert(commandLineOrWord, result);
    }
    // Output the runner writes as soon as it starts.
    void setInitialOutput(const QByteArray &bytes)
    {
        QMutexLocker lock(&m_mutex);
        m_initialOutput = bytes;
    }
    // Runs of this command line wait until the gate opens.
    void closeGate(const QString &commandLine)
    {
        QMutexLocker lock(&m_mutex);
        m_gates.insert(commandLine);
    }
    void openGate(const QString &commandLine)
    {
        QMutexLocker lock(&m_mutex);
        m_gates.remove(commandLine);
        m_gateOpened.wakeAll();
    }

    std::shared_ptr<FakeRunner> runner() const
    {
        QMutexLocker lock(&m_mutex);
        return m_runner;
    }
    std::vector<Call> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    // Every run as one line: the arguments joined by single spaces ("" shows as '').
    QStringList commandLines() const
    {
        QStringList out;
        for (const Call &c : calls()) {
            QStringList shown;
            for (const QString &a : c.arguments)
                shown << (a.isEmpty() ? QStringLiteral("''") : a);
            out << shown.join(QLatin1Char(' '));
        }
        return out;
    }
    bool waitingAt(const QString &commandLine) const
    {
        QMutexLocker lock(&m_mutex);
        return m_gates.contains(commandLine) && !m_calls.empty()
            && m_calls.back().arguments.join(QLatin1Char(' ')) == commandLine;
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_gateOpened;
    std::vector<Call> m_calls;
    QHash<QString, HelperRun> m_results;
    QSet<QString> m_gates;
    QByteArray m_initialOutput;
    std::shared_ptr<FakeRunner> m_runner;
};
