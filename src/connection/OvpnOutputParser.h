#pragma once

#include <QString>
#include <QStringList>

#include <utility>

// Reads the tunnel runner's output for the tunnel interface, the tunnel's own
// address and the gateway the machine had before the tunnel.
//
// The output has one of two forms, chosen when the parser is made (by default
// the form of the runner on this system). The Linux OpenVPN client
// (iproute2/netlink; "disable-dco" in the configuration keeps its device on
// the tun driver), every line after a time stamp:
//
//   TUN/TAP device <name> opened                                -> interface
//   net_addr_v4_add: <address>/<prefix> dev <name>              -> address (subnet topology)
//   net_addr_ptp_v4_add: <address> peer <peer> dev <name>       -> address (net30 and p2p)
//   net_route_v4_best_gw result: via <gateway> dev <name>       -> gateway
//   net_route_v4_add: <entrance>/32 via <gateway> dev ..        -> gateway
//
// (the first is the gateway the runner found before it connected, which
// its net_gateway routes go through; the helper adds those routes itself,
// so the second comes only from a runner that adds its own), and nothing
// else of it: route and address removals, pushed options and every other
// line feed no field.
//
// The ifconfig/route lines of the macOS runner:
//
//   a line with "/sbin/ifconfig", "mtu" and "up": the word holding "utun" is the interface;
//   a line with "0.0.0.0": the last dotted value after the first is the address;
//   a line naming the entrance address: the last dotted value after the first is the gateway.
//
// In both forms "Initialization Sequence Completed" says the runner is up and
// AUTH_FAILED that the server refused the credentials. A later find replaces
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

    enum class Form
    {
        Linux, // Debian's OpenVPN client
        Mac,   // the macOS runner's ifconfig and route lines
    };
    static Form nativeForm();

    explicit OvpnOutputParser(QString entranceAddress, Form form = nativeForm());

    // Trims line breaks at both ends, splits at "\n" and reads every line in order.
    void parseText(const QString &text);
    void parseLine(const QString &line);

    const Found &found() const { return m_found; }

    // Whether the address and gateway lines are logged as they are read (on
    // by default).
    void setLogging(bool on) { m_logging = on; }

    // The first and the last dotted value of a line: every word holding "."
    // gives a value (the part after the colon for a word that splits at ":"
    // into exactly two parts); first is the first non-empty value, second the
    // last value after it.
    static std::pair<QString, QString> addressPair(const QString &line);

    // Only the markers that end a start early (no logging, no address rules).
    static bool reportsAuthFailure(const QString &text);

private:
    void parseLinuxLine(const QString &line);
    void parseMacLine(const QString &line);
    static QString dottedValue(const QString &word);
    void log(const QString &line, const QString &taken) const;

    QString m_entrance;
    Form m_form;
    bool m_logging = true;
    Found m_found;
};
