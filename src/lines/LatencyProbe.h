#pragma once

#include <QString>

#include <functional>
#include <optional>

// Round-trip time to an address by one ICMP echo. The echo goes over an ICMP
// datagram socket (allowed for the groups in net.ipv4.ping_group_range) or,
// failing that, a raw socket (root); where both are refused, the system's
// ping tool (which holds the right to send echoes) is run directly with the
// address as its own argument, never through a shell, and the round trip is
// read from its reply line. Only an IPv4 literal is probed: any other
// text, like every failure (no socket, no route, no answer within the time
// limit), ends as the "no answer" value. Blocks the calling thread for at most
// the time limit: callers run it off the main thread. Holds no state; calls
// may run on several threads at once.
class LatencyProbe
{
public:
    static constexpr int kNoAnswer = 500;    // milliseconds, "no answer"
    static constexpr int kTimeLimitMs = 500; // per probe

    enum class SocketKind { Datagram, Raw };
    struct Options
    {
        int timeLimitMs = kTimeLimitMs;
        // Opens the ICMP socket of a kind (a descriptor, or -1). Empty: the system's.
        std::function<int(SocketKind)> openSocket;
        // The ping tool run when both sockets are refused. Empty: /usr/bin/ping,
        // else /bin/ping.
        QString pingProgram;
    };

    // The round trip in milliseconds; nothing when no answer came.
    static std::optional<double> measure(const QString &ip);
    static std::optional<double> measure(const QString &ip, const Options &options);
    // The value reported for a measurement: kNoAnswer for none or exactly 0,
    // else the milliseconds rounded to a whole number ("%0.f").
    static int latencyValue(std::optional<double> milliseconds);
    // True when this process can open an ICMP socket of either kind.
    static bool canProbe();
};

// Measures ip and logs "ip:" + ip with the result; kNoAnswer for no answer.
int pingLatency(const QString &ip);
