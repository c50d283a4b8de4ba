/*
 * Collects the tunnel's interface, address and gateway from runner output, piece by piece, into
 * m_found. parseText cuts a text into lines; parseLine looks in each line for the two markers
 * common to both forms, then hands it to the reader of the form fixed at construction. The readers
 * overwrite a field only after AddressText accepts the value, so the fields can arrive in any
 * order and over several calls. Nothing clears m_found, so a new connection attempt needs a new
 * parser.
 */
#include "OvpnOutputParser.h"

#include <QRegularExpression>

#include "AddressText.h"
#include "LogManager.h"

OvpnOutputParser::Form OvpnOutputParser::nativeForm()
{
#ifdef Q_OS_MACOS
    return Form::Mac;
#else
    return Form::Linux;
#endif
}

OvpnOutputParser::OvpnOutputParser(QString entranceAddress, Form form)
    : m_entrance(std::move(entranceAddress)), m_form(form)
{
}

// No unfinished line is carried over to the next call, so the text has to arrive in whole lines.
void OvpnOutputParser::parseText(const QString &text)
{
    QString t = text;
    while (!t.isEmpty() && (t.front() == QLatin1Char('\n') || t.front() == QLatin1Char('\r')))
        t.remove(0, 1);
    while (!t.isEmpty() && (t.back() == QLatin1Char('\n') || t.back() == QLatin1Char('\r')))
        t.chop(1);
    if (t.isEmpty())
        return;
    for (QString line : t.split(QLatin1Char('\n'))) {
        // Splitting at LF leaves the CR of a CRLF ending on the line, where it would stick to the
        // last word.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        parseLine(line);
    }
}

bool OvpnOutputParser::reportsAuthFailure(const QString &text)
{
    return text.contains(QStringLiteral("AUTH_FAILED"));
}

void OvpnOutputParser::parseLine(const QString &line)
{
    // Both flags only go from false to true, and a line with a marker still goes on to the form's
    // reader.
    if (line.contains(QStringLiteral("AUTH_FAILED")))
        m_found.authFailed = true;
    if (line.contains(QStringLiteral("Initialization Sequence Completed")))
        m_found.runnerUp = true;
    if (m_form == Form::Linux)
        parseLinuxLine(line);
    else
        parseMacLine(line);
}

void OvpnOutputParser::parseLinuxLine(const QString &line)
{
    // Each pattern may begin after white space, so a time stamp in front of the message does not
    // matter.
    static const QRegularExpression device(QStringLiteral("(?:^|\\s)TUN/TAP device (\\S+) opened(?:\\s|$)"));
    static const QRegularExpression address(
        QStringLiteral("(?:^|\\s)net_addr_v4_add: ([0-9.]+)/([0-9]{1,2}) dev (\\S+)"));
    static const QRegularExpression pointToPoint(
        QStringLiteral("(?:^|\\s)net_addr_ptp_v4_add: ([0-9.]+) peer ([0-9.]+) dev (\\S+)"));
    static const QRegularExpression route(
        QStringLiteral("(?:^|\\s)net_route_v4_add: ([0-9.]+)/([0-9]{1,2}) via ([0-9.]+) dev "));
    static const QRegularExpression bestGateway(
        QStringLiteral("(?:^|\\s)net_route_v4_best_gw result: via ([0-9.]+) dev "));

    if (const auto m = device.match(line); m.hasMatch()) {
        const QString name = m.captured(1);
        if (AddressText::isInterfaceName(name))
            m_found.tunName = name;
        return;
    }
    auto m = address.match(line);
    if (!m.hasMatch())
        m = pointToPoint.match(line);
    if (m.hasMatch()) {
        const QString value = m.captured(1);
        // The value is logged before it is checked, so a refused one shows in the log too.
        log(QStringLiteral("ovTunAddress:") + line, QStringLiteral("tun str0:") + value);
        if (AddressText::isGatewayAddress(value))
            m_found.tunAddress = value;
        return;
    }
    if (const auto g = bestGateway.match(line); g.hasMatch()) {
        // The gateway the runner found before it connected, which its
        // net_gateway routes (the entrance's among them) go through.
        const QString value = g.captured(1);
        log(QStringLiteral("gateway:") + line, QStringLiteral("gateway str1:") + value);
        if (AddressText::isGatewayAddress(value))
            m_found.gateway = value;
        return;
    }
    if (const auto r = route.match(line); r.hasMatch()) {
        // The route's address has to equal the entrance text exactly; the prefix length in
        // captured(2) is not looked at.
        if (!m_entrance.isEmpty() && r.captured(1) == m_entrance) {
            const QString value = r.captured(3);
            log(QStringLiteral("gateway:") + line, QStringLiteral("gateway str1:") + value);
            if (AddressText::isGatewayAddress(value))
                m_found.gateway = value;
        }
    }
}

void OvpnOutputParser::parseMacLine(const QString &line)
{
    // The three checks are independent, unlike those of the Linux reader, so one line can fill
    // several fields.
    if (line.contains(QStringLiteral("/sbin/ifconfig")) && line.contains(QStringLiteral("mtu"))
        && line.contains(QStringLiteral("up"))) {
        for (const QString &word : line.split(QLatin1Char(' '))) {
            if (word.contains(QStringLiteral("utun")) && AddressText::isInterfaceName(word))
                m_found.tunName = word;
        }
    }
    if (line.contains(QStringLiteral("0.0.0.0"))) {
        const QString second = addressPair(line).second;
        log(QStringLiteral("ovTunAddress:") + line, QStringLiteral("tun str0:") + second);
        if (AddressText::isGatewayAddress(second))
            m_found.tunAddress = second;
    }
    if (!m_entrance.isEmpty()) {
        bool names = false;
        // Whole words are compared, so an entrance ending in ".1" does not match a word ending in
        // ".10".
        for (const QString &word : line.split(QLatin1Char(' ')))
            if (word.contains(QLatin1Char('.')) && dottedValue(word) == m_entrance)
                names = true;
        if (names) {
            const QString second = addressPair(line).second;
            log(QStringLiteral("gateway:") + line, QStringLiteral("gateway str1:") + second);
            if (AddressText::isGatewayAddress(second))
                m_found.gateway = second;
        }
    }
}

void OvpnOutputParser::log(const QString &line, const QString &taken) const
{
    if (!m_logging)
        return;
    logInfo({line});
    logInfo({taken});
}

QString OvpnOutputParser::dottedValue(const QString &word)
{
    // "x:a.b" gives "a.b", "x:y:a.b" has three parts and stays whole, and "a.b:" gives an empty
    // value.
    const QStringList parts = word.split(QLatin1Char(':'));
    return parts.size() == 2 ? parts[1] : word;
}

std::pair<QString, QString> OvpnOutputParser::addressPair(const QString &line)
{
    QString first;
    QString second;
    for (const QString &word : line.split(QLatin1Char(' '))) {
        if (!word.contains(QLatin1Char('.')))
            continue;
        const QString value = dottedValue(word);
        // The values a.b, c.d and e.f give {a.b, e.f}, as each later value overwrites second. With
        // a single value second stays empty.
        if (first.isEmpty())
            first = value;
        else
            second = value;
    }
    return {first, second};
}
