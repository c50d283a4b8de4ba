#pragma once

#include "HelperTool.h"

// Runs a program by path with an argument vector (never through a shell):
// standard input is a socket the parent writes the input to (so a child that
// stops reading cannot stop the parent with SIGPIPE), standard output and
// standard error are pipes. Every descriptor the parent makes is close-on-exec,
// so children started meanwhile from other threads never hold them.
class HelperProcess : public HelperTool
{
public:
    explicit HelperProcess(QString path);

    QString path() const override { return m_path; }
    HelperRun run(const QStringList &arguments, const std::optional<QByteArray> &input = std::nullopt) override;
    std::shared_ptr<RunnerOutput> startRunner(const QStringList &arguments, RunnerSink sink) override;

    // Runs any program and collects both streams to their end.
    static HelperRun runTask(const QString &program, const QStringList &arguments,
                             const std::optional<QByteArray> &input = std::nullopt);

private:
    QString m_path;
};
