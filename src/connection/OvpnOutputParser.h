#pragma once

#include <QString>
#include <QStringList>

#include <utility>

// Reads the tunnel runner's output for the tunnel interface, the tunnel's own
// address and the gateway the machine had before the tunnel.
//
// Two forms are understood. The Linux OpenVPN client (iproute2/netlink),
// every line after a time stamp:
//
//   TUN/TAP device <name> opened                               -> interface
//   net_addr_v4_add: <address>/<prefix> dev <name>             -> address
//   net_route_v4_add: <entrance>/<prefix> via <gateway> dev .. -> gateway
//   Initialization Sequence Completed                         -> the runner is up
//   ... AUTH_FAILED ...                                        -> credentials refused
//
// and the ifconfig/route lines of the macOS runner:
//
//   a line with "/sbin/ifconfig", "mtu" and "up": the word holding "utun" is the interface;
//   a line with "0.0.0.0": the last dotted value after the first is the address;
//   a line naming the entrance address: the last dotted value after the first is the gateway.
//
// A line of the Linux form is read by its own rule only. A later find replaces
// an earlier one, but only with a valid value: an empty or malformed value
// never replaces a found one.
class OvpnOutputParser
{
public:
    struct Found
    {
        QString tunName;
        QString tunAddress;
        QString gateway;
        bool runnerUp = false;   // "Initialization Sequence Completed" was seen
        bool authFailed = false; // the server refused the credentials

        bool complete() const { return runnerUp && !tunName.isEmpty() && !tunAddress.isEmpty() && !gateway.isEmpty(); }
    };

    explicit OvpnOutputParser(QString entranceAddress);

    // Trims line breaks at both ends, splits at "\n" and reads every line in order.
    void parseText(const QString &text);
    void parseLine(const QString &line);

    const Found &found() const { return m_found; }

    // The first and the last dotted value of a line: every word holding "."
    // gives a value (the part after the colon for a word that splits at ":"
    // into exactly two parts); first is the first non-empty value, second the
    // last value after it.
    static std::pair<QString, QString> addressPair(const QString &line);

    // Only the markers that end a start early (no logging, no address rules).
    static bool reportsAuthFailure(const QString &text);

private:
    bool parseLinuxLine(const QString &line);
    void parseMacLine(const QString &line);
    static QString dottedValue(const QString &word);

    QString m_entrance;
    Found m_found;
};
