#include "OvpnConfigBuilder.h"

#include <QRegularExpression>

#include "AddressText.h"
#include "RouteRules.h"

namespace {

QStringList normalisedLines(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = t.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t')
                                   || line.back() == QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

QString trimmedBlanks(const QString &s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        ++b;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        --e;
    return s.mid(b, e - b);
}

// Why the route rules refuse a route ("" when they allow it).
QString refusal(quint32 address, int prefix, const std::vector<routerules::Ipv4Net> &machineNetworks)
{
    using routerules::RouteRules;
    switch (RouteRules::check(address, prefix, machineNetworks)) {
    case RouteRules::Verdict::reserved:
        return QStringLiteral("lies in a reserved range");
    case RouteRules::Verdict::ownNetwork:
        return QStringLiteral("lies in a network of this machine");
    case RouteRules::Verdict::allowed:
        break;
    }
    return {};
}

} // namespace

bool OvpnConfigBuilder::isCredential(const QString &text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) && !text.contains(QChar(0));
}

bool OvpnConfigBuilder::marksBlackList(const QString &fileText)
{
    return fileText.contains(QStringLiteral("[black]"));
}

QByteArray OvpnConfigBuilder::authText(const WayModel &way)
{
    return way.username.toUtf8() + '\n' + way.password.toUtf8() + '\n';
}

std::optional<QString> OvpnConfigBuilder::certificateAuthorityBlock(const QString &text)
{
    static const QRegularExpression base64Line(QStringLiteral("^[A-Za-z0-9+/=]{1,76}$"));
    QStringList out;
    bool inside = false;
    int certificates = 0;
    for (const QString &line : normalisedLines(text.trimmed())) {
        if (line.isEmpty() && !inside)
            continue;
        if (line == QLatin1String("-----BEGIN CERTIFICATE-----") && !inside) {
            inside = true;
        } else if (line == QLatin1String("-----END CERTIFICATE-----") && inside) {
            inside = false;
            ++certificates;
        } else if (!inside || !base64Line.match(line).hasMatch()) {
            return std::nullopt;
        }
        out << line;
    }
    if (inside || certificates == 0)
        return std::nullopt;
    return out.join(QLatin1Char('\n'));
}

std::optional<QString> OvpnConfigBuilder::staticKeyBlock(const QString &text)
{
    static const QRegularExpression keyLine(QStringLiteral("^[0-9a-f]{32}$"));
    QStringList lines;
    for (const QString &line : normalisedLines(text.trimmed())) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        lines << line;
    }
    if (lines.size() != 18 || lines.front() != QLatin1String("-----BEGIN OpenVPN Static key V1-----")
        || lines.back() != QLatin1String("-----END OpenVPN Static key V1-----"))
        return std::nullopt;
    for (int i = 1; i <= 16; ++i)
        if (!keyLine.match(lines[i]).hasMatch())
            return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> OvpnConfigBuilder::routeLines(const QString &fileText, bool black, QStringList *networks,
                                                     QString *error,
                                                     const std::vector<routerules::Ipv4Net> &machineNetworks,
                                                     QStringList *skipped, int room)
{
    const QString gatewayWord = black ? QStringLiteral("net_gateway") : QStringLiteral("vpn_gateway");
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    QString out;
    int number = 0;
    for (const QString &line : fileText.split(lineBreak)) {
        ++number;
        if (line.isEmpty())
            continue;
        const QStringList parts = line.split(QStringLiteral(" mask "));
        if (parts.size() != 2)
            continue;
        const QString network = trimmedBlanks(parts[0]);
        const QString mask = trimmedBlanks(parts[1]);
        const auto address = AddressText::parseIPv4(network);
        const auto prefix = AddressText::maskPrefix(mask);
        if (!address || !prefix) {
            if (error)
                *error = QStringLiteral("route file line %1 is not a network and a mask").arg(number);
            return std::nullopt;
        }
        // The helper refuses the whole configuration for one such route: it
        // is left out, and the file's other routes still apply.
        const QString why = refusal(*address, *prefix, machineNetworks);
        if (!why.isEmpty()) {
            if (skipped)
                *skipped << QStringLiteral("route file line %1 skipped: %2/%3 %4")
                                .arg(number)
                                .arg(network)
                                .arg(*prefix)
                                .arg(why);
            continue;
        }
        if (room <= 0) {
            if (skipped)
                *skipped << QStringLiteral("route file line %1 skipped: more than %2 route lines")
                                .arg(number)
                                .arg(routerules::RouteRules::kMaxRouteLines);
            continue;
        }
        --room;
        out += QStringLiteral("route ") + network + QLatin1Char(' ') + mask + QLatin1Char(' ') + gatewayWord
            + QLatin1Char('\n');
        if (networks)
            *networks << network;
    }
    return out;
}

OvpnConfigBuilder::Result OvpnConfigBuilder::build(const Input &input)
{
    Result r;
    const auto fail = [&r](Fault fault, const QString &why) {
        r = Result();
        r.fault = fault;
        r.error = why;
        return r;
    };
    const WayModel &way = input.way;
    const auto entrance = AddressText::parseIPv4(way.ip);
    if (!entrance)
        return fail(Fault::lineData, QStringLiteral("the entrance address is not an IPv4 address"));
    // The entrance has a host route of its own (below), under the same rules
    // as every other route.
    const QString entranceRefusal = refusal(*entrance, 32, input.machineNetworks);
    if (!entranceRefusal.isEmpty())
        return fail(Fault::unusableEntrance, QStringLiteral("the entrance address ") + way.ip + QLatin1Char(' ')
                                                 + entranceRefusal);
    if (!AddressText::isPort(way.port))
        return fail(Fault::lineData, QStringLiteral("the port is not a number from 1 to 65535"));
    if (!isCredential(way.username) || !isCredential(way.password))
        return fail(Fault::lineData, QStringLiteral("the credentials contain a line break or NUL"));
    const auto ca = certificateAuthorityBlock(input.certificateAuthority);
    if (!ca)
        return fail(Fault::settings,
                    QStringLiteral("the deployment's OpenVPN certificate authority is missing or malformed"));
    const auto key = staticKeyBlock(input.staticKey);
    if (!key)
        return fail(Fault::settings, QStringLiteral("the deployment's OpenVPN static key is missing or malformed"));
    static const QRegularExpression plainPath(QStringLiteral("^(/[A-Za-z0-9_.-]+)+$"));
    if (!plainPath.match(input.authPath).hasMatch())
        return fail(Fault::lineData, QStringLiteral("the credentials path is not a plain absolute path"));

    QStringList networks;
    QStringList skipped;
    QString routeError;
    const auto routes =
        routeLines(input.routeFileText, input.black, &networks, &routeError, input.machineNetworks, &skipped,
                   routerules::RouteRules::kMaxRouteLines - (input.black ? 2 : 1));
    if (!routes)
        return fail(Fault::lineData, routeError);

    QString c;
    const auto line = [&c](const QString &text) { c += text + QLatin1Char('\n'); };
    if (input.black)
        line(QStringLiteral("route 0.0.0.0 0.0.0.0 vpn_gateway"));
    // The entrance itself stays out of the tunnel: a host route through the
    // gateway the machine had before.
    line(QStringLiteral("route ") + way.ip + QStringLiteral(" 255.255.255.255 net_gateway"));
    c += *routes;
    line(QStringLiteral("client"));
    line(QStringLiteral("nobind"));
    line(QStringLiteral("dev tun"));
    // The device on the tun driver even where the kernel's data-channel
    // offload module is loaded: the output then names the device and its
    // address in the lines the parser reads.
    line(QStringLiteral("disable-dco"));
    line(QStringLiteral("remote-cert-tls server"));
    line(QStringLiteral("proto udp"));
    line(QStringLiteral("remote ") + way.ip + QLatin1Char(' ') + way.port);
    line(QStringLiteral("auth-user-pass ") + input.authPath);
    // The runner's output must name the interface, its address and the route
    // through the old gateway: Linux's OpenVPN prints those lines from level 3.
    line(QStringLiteral("verb 3"));
    line(QStringLiteral("<ca>"));
    line(*ca);
    line(QStringLiteral("</ca>"));
    line(QStringLiteral("key-direction 1"));
    line(QStringLiteral("<tls-auth>"));
    line(*key);
    line(QStringLiteral("</tls-auth>"));

    const QByteArray credentials = authText(way);
    if (c.toUtf8().size() > kMaxConfigBytes)
        return fail(Fault::lineData, QStringLiteral("the configuration is too large"));
    if (credentials.size() > kMaxCredentialsBytes)
        return fail(Fault::lineData, QStringLiteral("the credentials are too large"));

    r.ok = true;
    r.config = c;
    r.credentials = credentials;
    r.routeNetworks = networks;
    r.skippedRoutes = skipped;
    return r;
}

QString OvpnConfigBuilder::withoutStaticKey(const QString &config)
{
    QStringList out;
    bool inside = false;
    for (const QString &line : config.split(QLatin1Char('\n'))) {
        if (line == QLatin1String("<tls-auth>")) {
            inside = true;
            continue;
        }
        if (line == QLatin1String("</tls-auth>")) {
            inside = false;
            continue;
        }
        if (!inside)
            out << line;
    }
    return out.join(QLatin1Char('\n'));
}
