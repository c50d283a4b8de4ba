#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One echo request to the host of every server profile (Debian's ping,
// started with an argument vector); each answer is kept on its profile as
// its latency, and 3 s after the start the user is told which profile
// answered fastest. The measurements run on the thread pool; the stores,
// the evaluation and the notice run on the main thread.
class PingServers
{
public:
    static PingServers &shared();
    void pingAll();
    // Measures one host on the calling thread.
    static std::optional<double> pingHost(const QString &host);
    static std::optional<double> averageFromPingLine(const QString &line);
    // The shortest text that reads back as the number, with one decimal at least.
    static QString latencyText(double milliseconds);

    std::optional<QString> fastest;
    int fastest_id = 0;
    // Tests: the program that measures (default: Debian's ping).
    std::function<std::optional<double>(const QString &host)> measure = &PingServers::pingHost;
    int evaluationDelayMs = 3000;

private:
    PingServers() = default;
    void evaluate();
};

// True until the first ping test of the process starts.
extern bool noPingTestYet;
