#include "ProxyConfCommand.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

std::optional<int> portOf(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535 || text.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return port;
}

// Host names and IP literals as a desktop keeps them; nothing else passes.
bool isHostText(const QString &text)
{
    if (text.isEmpty())
        return true;
    if (text.size() > 253)
        return false;
    for (QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-') &&
            c != QLatin1Char(':') && c != QLatin1Char('_'))
            return false;
    return true;
}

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
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

bool ProxyConf::isIpLiteral(const QString &text)
{
    QHostAddress address;
    return !text.contains(QLatin1Char('%')) && address.setAddress(text);
}

std::optional<ProxyConfCommand> ProxyConf::parse(const QStringList &arguments, QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<ProxyConfCommand> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    ProxyConfCommand command;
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
            if (!DesktopProxyState::fromJson(value))
                return fail(QStringLiteral("not a saved proxy state"));
            command.state = value;
        } else if (name == QLatin1String("--network-service")) {
            if (value.isEmpty() || value.size() > 256 || value.contains(QLatin1Char('\n')))
                return fail(QStringLiteral("not a network service key"));
            command.networkServices << value;
        } else {
            return fail(QStringLiteral("unexpected argument %1 for mode %2").arg(name, command.mode));
        }
    }
    if (command.mode == QLatin1String("auto") && command.pacUrl.isEmpty())
        return fail(QStringLiteral("mode auto needs --pac-url"));
    if (command.mode == QLatin1String("global") && !hasPort)
        return fail(QStringLiteral("mode global needs --port"));
    if (command.mode == QLatin1String("restore") && command.state.isEmpty())
        return fail(QStringLiteral("mode restore needs --state"));
    return command;
}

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
        if (c.privoxyPort > 0) {
            writes << set(http, "host", quoted(c.host)) << set(http, "port", QString::number(c.privoxyPort));
            writes << set(schema + QStringLiteral(".https"), "host", quoted(c.host))
                   << set(schema + QStringLiteral(".https"), "port", QString::number(c.privoxyPort));
        }
        writes << set(schema, "mode", quoted(QStringLiteral("manual")));
        return writes;
    }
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
    return {set(schema, "autoconfig-url", quoted(s.autoconfigUrl)),
            set(schema + QStringLiteral(".socks"), "host", quoted(s.socksHost)),
            set(schema + QStringLiteral(".socks"), "port", QString::number(s.socksPort)),
            set(schema + QStringLiteral(".http"), "host", quoted(s.httpHost)),
            set(schema + QStringLiteral(".http"), "port", QString::number(s.httpPort)),
            set(schema, "mode", quoted(s.mode))};
}

QString DesktopProxyState::toJson() const
{
    const QJsonObject object{{QStringLiteral("mode"), mode},           {QStringLiteral("autoconfig-url"), autoconfigUrl},
                             {QStringLiteral("socks-host"), socksHost}, {QStringLiteral("socks-port"), socksPort},
                             {QStringLiteral("http-host"), httpHost},   {QStringLiteral("http-port"), httpPort}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<DesktopProxyState> DesktopProxyState::fromJson(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject() || json.size() > 4096)
        return std::nullopt;
    const QJsonObject o = document.object();
    DesktopProxyState state;
    state.mode = o.value(QStringLiteral("mode")).toString();
    state.autoconfigUrl = o.value(QStringLiteral("autoconfig-url")).toString();
    state.socksHost = o.value(QStringLiteral("socks-host")).toString();
    state.socksPort = o.value(QStringLiteral("socks-port")).toInt(-1);
    state.httpHost = o.value(QStringLiteral("http-host")).toString();
    state.httpPort = o.value(QStringLiteral("http-port")).toInt(-1);
    const bool modeOk = state.mode == QLatin1String("none") || state.mode == QLatin1String("manual") ||
                        state.mode == QLatin1String("auto");
    const bool urlOk = state.autoconfigUrl.isEmpty() || isPacUrl(state.autoconfigUrl);
    if (!modeOk || !urlOk || !isHostText(state.socksHost) || !isHostText(state.httpHost) || state.socksPort < 0 ||
        state.socksPort > 65535 || state.httpPort < 0 || state.httpPort > 65535)
        return std::nullopt;
    return state;
}
