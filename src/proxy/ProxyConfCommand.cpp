/*
 * Turns an argument list into a checked command, and that command into the ordered gsettings
 * writes that carry it out. Arguments pass through parse, which refuses the whole list at the
 * first bad value; the resulting command goes to gsettingsWrites, and keyValues reduces the writes
 * to a map that can be compared. A restore carries the saved state as JSON, which is read back
 * into a DesktopProxyState and written through the second gsettingsWrites. Nothing here runs
 * gsettings or changes the desktop.
 */
#include "ProxyConfCommand.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Accepts 1 to 65535. Port 0 is refused, so a 0 in a command's port fields can only mean that none
// was given. toInt would take "+80" as 80, hence the separate test for the sign.
std::optional<int> portOf(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535 || text.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return port;
}

// Applies to a new --pac-url only. A saved state may hold other addresses, such as a file: one,
// because fromJson checks just the form of the literal.
bool isPacUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return text.size() <= 2048 && url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('\n'));
}

QString quoted(const QString &text)
{
    // GVariant text literal; values are checked before, so only the quote
    // and the backslash need escaping.
    QString escaped = text;
    // Backslashes go first: in the other order, the backslash put before a quote would itself be
    // doubled. The text it's becomes 'it\'s'.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

bool ProxyConf::isStringLiteral(const QString &text)
{
    if (text.size() < 2 || text.size() > 4096)
        return false;
    const QChar quote = text.front();
    if ((quote != QLatin1Char('\'') && quote != QLatin1Char('"')) || text.back() != quote)
        return false;
    // Looks only between the outer quotes. The other kind of quote may stand unescaped, so "it's"
    // in double quotes passes while 'it's' in single quotes fails.
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == quote)
            return false;
        // Steps over the escaped character, so an escaped quote is not taken for a bare one. In
        // 'a\' (4 characters) the backslash is at 2, i becomes 3, and 3 + 1 >= 4 shows that it
        // would swallow the closing quote.
        if (c == QLatin1Char('\\') && ++i + 1 >= text.size())
            return false; // a backslash escapes the next character, never the closing quote
    }
    return true;
}

bool ProxyConf::isIpLiteral(const QString &text)
{
    QHostAddress address;
    // The percent sign introduces an IPv6 scope, so fe80::1%eth0 is refused. Host names fail too,
    // since setAddress parses literals and looks nothing up.
    return !text.contains(QLatin1Char('%')) && address.setAddress(text);
}

std::optional<ProxyConfCommand> ProxyConf::parse(const QStringList &arguments, QString *error)
{
    // The error text is written on failure only, and the caller may pass null for it.
    auto fail = [&](const QString &why) -> std::optional<ProxyConfCommand> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    ProxyConfCommand command;
    // Both this and --print-state must be the only argument; with anything beside them the list
    // falls through to the --mode check and is refused.
    if (arguments == QStringList{QStringLiteral("-v")}) {
        command.kind = ProxyConfCommand::Kind::version;
        return command;
    }
    if (arguments == QStringList{QStringLiteral("--print-state")}) {
        command.kind = ProxyConfCommand::Kind::printState;
        return command;
    }
    if (arguments.size() < 2 || arguments.at(0) != QLatin1String("--mode"))
        return fail(QStringLiteral("the first argument must be --mode"));
    command.mode = arguments.at(1);
    static const QStringList modes{QStringLiteral("auto"), QStringLiteral("global"), QStringLiteral("off"),
                                   QStringLiteral("restore")};
    if (!modes.contains(command.mode))
        return fail(QStringLiteral("unknown mode: %1").arg(command.mode));
    bool hasPort = false;
    // Options come in name and value pairs after the mode. For "--mode global --port 1086" the
    // single pass has the name at 2 and the value at 3. A repeated option overwrites the earlier
    // value, except --network-service, which adds up.
    for (int i = 2; i < arguments.size(); i += 2) {
        const QString &name = arguments.at(i);
        if (i + 1 >= arguments.size())
            return fail(QStringLiteral("%1 needs a value").arg(name));
        const QString &value = arguments.at(i + 1);
        if (name == QLatin1String("--pac-url") && command.mode == QLatin1String("auto")) {
            if (!isPacUrl(value))
                return fail(QStringLiteral("not an http(s) PAC address"));
            command.pacUrl = value;
        } else if (name == QLatin1String("--port") && command.mode == QLatin1String("global")) {
            const auto port = portOf(value);
            if (!port)
                return fail(QStringLiteral("not a port: %1").arg(value));
            command.port = *port;
            hasPort = true;
        } else if (name == QLatin1String("--privoxy-port") && command.mode == QLatin1String("global")) {
            const auto port = portOf(value);
            if (!port)
                return fail(QStringLiteral("not a port: %1").arg(value));
            command.privoxyPort = *port;
        } else if (name == QLatin1String("--host") && command.mode == QLatin1String("global")) {
            if (!isIpLiteral(value))
                return fail(QStringLiteral("not an IP address: %1").arg(value));
            command.host = value;
        } else if (name == QLatin1String("--state") && command.mode == QLatin1String("restore")) {
            // Parsed only as a check; the command keeps the text, and gsettingsWrites parses it
            // again.
            if (!DesktopProxyState::fromJson(value))
                return fail(QStringLiteral("not a saved proxy state"));
            command.state = value;
        } else if (name == QLatin1String("--network-service")) {
            if (value.isEmpty() || value.size() > 256 || value.contains(QLatin1Char('\n')))
                return fail(QStringLiteral("not a network service key"));
            command.networkServices << value;
        } else {
            // Also reached by a known option given with the wrong mode, such as --port with --mode
            // off.
            return fail(QStringLiteral("unexpected argument %1 for mode %2").arg(name, command.mode));
        }
    }
    // Required options are checked after the loop, because they may come in any order.
    if (command.mode == QLatin1String("auto") && command.pacUrl.isEmpty())
        return fail(QStringLiteral("mode auto needs --pac-url"));
    if (command.mode == QLatin1String("global") && !hasPort)
        return fail(QStringLiteral("mode global needs --port"));
    if (command.mode == QLatin1String("restore") && command.state.isEmpty())
        return fail(QStringLiteral("mode restore needs --state"));
    return command;
}

// The mode is the last write of each list, so in list order the address and ports are in place
// before the desktop is told to use them.
QList<QStringList> ProxyConf::gsettingsWrites(const ProxyConfCommand &c)
{
    const QString schema = QLatin1String(kSchema);
    const QString socks = schema + QStringLiteral(".socks");
    const QString http = schema + QStringLiteral(".http");
    auto set = [](const QString &s, const char *key, const QString &value) {
        return QStringList{QStringLiteral("set"), s, QLatin1String(key), value};
    };
    if (c.mode == QLatin1String("auto"))
        return {set(schema, "autoconfig-url", quoted(c.pacUrl)), set(schema, "mode", quoted(QStringLiteral("auto")))};
    if (c.mode == QLatin1String("global")) {
        QList<QStringList> writes{set(socks, "host", quoted(c.host)), set(socks, "port", QString::number(c.port))};
        // Without an HTTP port, the http and https keys are not written and keep what they held.
        if (c.privoxyPort > 0) {
            writes << set(http, "host", quoted(c.host)) << set(http, "port", QString::number(c.privoxyPort));
            writes << set(schema + QStringLiteral(".https"), "host", quoted(c.host))
                   << set(schema + QStringLiteral(".https"), "port", QString::number(c.privoxyPort));
        }
        writes << set(schema, "mode", quoted(QStringLiteral("manual")));
        return writes;
    }
    // Only the mode changes; hosts, ports and the PAC address stay stored.
    if (c.mode == QLatin1String("off"))
        return {set(schema, "mode", quoted(QStringLiteral("none")))};
    if (const auto state = DesktopProxyState::fromJson(c.state))
        return gsettingsWrites(*state);
    return {};
}

QList<QStringList> ProxyConf::gsettingsWrites(const DesktopProxyState &s)
{
    const QString schema = QLatin1String(kSchema);
    auto set = [](const QString &sc, const char *key, const QString &value) {
        return QStringList{QStringLiteral("set"), sc, QLatin1String(key), value};
    };
    // The texts are already quoted literals, so quoting them again would change their value. Only
    // the mode is kept bare and needs it: manual becomes 'manual'.
    return {set(schema, "autoconfig-url", s.autoconfigUrl),
            set(schema + QStringLiteral(".socks"), "host", s.socksHost),
            set(schema + QStringLiteral(".socks"), "port", QString::number(s.socksPort)),
            set(schema + QStringLiteral(".http"), "host", s.httpHost),
            set(schema + QStringLiteral(".http"), "port", QString::number(s.httpPort)),
            set(schema + QStringLiteral(".https"), "host", s.httpsHost),
            set(schema + QStringLiteral(".https"), "port", QString::number(s.httpsPort)),
            set(schema, "mode", quoted(s.mode))};
}

ProxyConf::KeyValues ProxyConf::keyValues(const QList<QStringList> &writes)
{
    KeyValues values;
    // A later write to the same key replaces the earlier one, as it would on the desktop.
    for (const QStringList &write : writes)
        if (write.size() == 4 && write.at(0) == QLatin1String("set"))
            values.insert(write.at(1) + QLatin1Char(' ') + write.at(2), write.at(3));
    return values;
}

const QStringList &ProxyConf::stateKeys()
{
    // Derived from the writes of a default state, so a key added to those writes appears here too.
    // Built once, on first use.
    static const QStringList keys = keyValues(gsettingsWrites(DesktopProxyState())).keys();
    return keys;
}

QString DesktopProxyState::toJson() const
{
    const QJsonObject object{{QStringLiteral("mode"), mode},
                             {QStringLiteral("autoconfig-url"), autoconfigUrl},
                             {QStringLiteral("socks-host"), socksHost},
                             {QStringLiteral("socks-port"), socksPort},
                             {QStringLiteral("http-host"), httpHost},
                             {QStringLiteral("http-port"), httpPort},
                             {QStringLiteral("https-host"), httpsHost},
                             {QStringLiteral("https-port"), httpsPort}};
    // Compact output has no line breaks, which keeps the state on one line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<DesktopProxyState> DesktopProxyState::fromJson(const QString &json)
{
    if (json.size() > 32768)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    DesktopProxyState state;
    bool ok = true;
    // Both helpers fill the field even when the check fails; ok stays false from then on, and the
    // half-filled state is dropped at the end.
    auto literal = [&](const char *key, QString &field) {
        const QJsonValue value = o.value(QLatin1String(key));
        ok = ok && value.isString() && ProxyConf::isStringLiteral(value.toString());
        field = value.toString();
    };
    auto port = [&](const char *key, int &field) {
        // A missing or non-numeric port becomes -1 and fails the range. Unlike on the command
        // line, 0 is valid here: it is the default of an unset port.
        field = o.value(QLatin1String(key)).toInt(-1);
        ok = ok && field >= 0 && field <= 65535;
    };
    state.mode = o.value(QStringLiteral("mode")).toString();
    literal("autoconfig-url", state.autoconfigUrl);
    literal("socks-host", state.socksHost);
    port("socks-port", state.socksPort);
    literal("http-host", state.httpHost);
    port("http-port", state.httpPort);
    literal("https-host", state.httpsHost);
    port("https-port", state.httpsPort);
    const bool modeOk = state.mode == QLatin1String("none") || state.mode == QLatin1String("manual") ||
                        state.mode == QLatin1String("auto");
    if (!ok || !modeOk)
        return std::nullopt;
    return state;
}
