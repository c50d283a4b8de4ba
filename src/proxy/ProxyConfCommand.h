#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The command line of the system-proxy tool, velto-proxy-conf:
//   --mode auto --pac-url http://127.0.0.1:1089/proxy.pac
//   --mode global --port 1086 [--privoxy-port 1087] [--host 127.0.0.1]
//   --mode off
//   --print-state            the desktop's proxy settings as one JSON line
//   --mode restore --state JSON   puts back what --print-state printed
//   -v                       the tool's version
// each mode optionally followed by "--network-service KEY" (repeatable).
// Every value is checked here; the tool passes only checked values on.
struct ProxyConfCommand
{
    enum class Kind { version, printState, setMode };
    Kind kind = Kind::setMode;
    QString mode; // auto, global, off, restore
    QString pacUrl;
    int port = 0;
    int privoxyPort = 0;
    QString host = QStringLiteral("127.0.0.1");
    QStringList networkServices;
    QString state; // JSON of --print-state
};

// The desktop's proxy settings before the client changed them. The texts are
// kept as gsettings prints them (GVariant string literals such as
// 'file:///home/u/my.pac' or "it's") and go back unchanged, so whatever the
// desktop held is restored exactly, never re-read or re-quoted.
struct DesktopProxyState
{
    QString mode; // none, manual, auto
    QString autoconfigUrl = QStringLiteral("''");
    QString socksHost = QStringLiteral("''");
    int socksPort = 0;
    QString httpHost = QStringLiteral("''");
    int httpPort = 0;
    QString httpsHost = QStringLiteral("''");
    int httpsPort = 0;

    QString toJson() const;
    static std::optional<DesktopProxyState> fromJson(const QString &json);
};

namespace ProxyConf {
constexpr const char *kVersion = "1.3.2";
constexpr const char *kSchema = "org.gnome.system.proxy";
// The command of an argument list, or an error text.
std::optional<ProxyConfCommand> parse(const QStringList &arguments, QString *error);
// The gsettings writes (each an argument list after "gsettings") for a mode.
QList<QStringList> gsettingsWrites(const ProxyConfCommand &command);
QList<QStringList> gsettingsWrites(const DesktopProxyState &state);
// What a list of writes sets: "schema key" -> the value as written
// ("org.gnome.system.proxy mode" -> "'manual'"). Values compare as text:
// the writes of a command and those of a state read back from gsettings
// give the same text for the same setting.
using KeyValues = QMap<QString, QString>;
KeyValues keyValues(const QList<QStringList> &writes);
// The keys the tool may change (every key of a DesktopProxyState).
const QStringList &stateKeys();
bool isIpLiteral(const QString &text);
// One GVariant string literal as gsettings prints it: quoted with ' or ",
// the quote escaped inside, no raw control character.
bool isStringLiteral(const QString &text);
} // namespace ProxyConf
