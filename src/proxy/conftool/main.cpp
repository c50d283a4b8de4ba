// velto-proxy-conf: switches the desktop's proxy settings for the Velto
// proxy client. Acts on GNOME's org.gnome.system.proxy settings through
// gsettings (started with an argument vector, never a shell). See
// ProxyConfCommand.h for the command line. Exit status: 0 done, 1 a
// gsettings write failed, 2 bad arguments, 3 the desktop has no such settings.

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

#include "ProxyConfCommand.h"

namespace {

QString gsettingsProgram()
{
    const QString fromEnv = qEnvironmentVariable("VELTO_GSETTINGS");
    return fromEnv.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("gsettings")) : fromEnv;
}

bool run(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProgram(gsettingsProgram());
    process.setArguments(arguments);
    process.start();
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "velto-proxy-conf: gsettings %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return true;
}

bool desktopHasProxySettings()
{
    if (gsettingsProgram().isEmpty())
        return false;
    QByteArray schemas;
    if (!run({QStringLiteral("list-schemas")}, &schemas))
        return false;
    return schemas.split('\n').contains(QByteArray(ProxyConf::kSchema));
}

QString unquote(const QByteArray &value)
{
    QString text = QString::fromUtf8(value);
    if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\'')))
        text = text.mid(1, text.size() - 2).replace(QStringLiteral("\\'"), QStringLiteral("'"));
    return text;
}

int printState()
{
    const QString schema = QLatin1String(ProxyConf::kSchema);
    QByteArray mode, url, socksHost, socksPort, httpHost, httpPort;
    if (!run({QStringLiteral("get"), schema, QStringLiteral("mode")}, &mode) ||
        !run({QStringLiteral("get"), schema, QStringLiteral("autoconfig-url")}, &url) ||
        !run({QStringLiteral("get"), schema + QStringLiteral(".socks"), QStringLiteral("host")}, &socksHost) ||
        !run({QStringLiteral("get"), schema + QStringLiteral(".socks"), QStringLiteral("port")}, &socksPort) ||
        !run({QStringLiteral("get"), schema + QStringLiteral(".http"), QStringLiteral("host")}, &httpHost) ||
        !run({QStringLiteral("get"), schema + QStringLiteral(".http"), QStringLiteral("port")}, &httpPort))
        return 1;
    DesktopProxyState state;
    state.mode = unquote(mode);
    state.autoconfigUrl = unquote(url);
    state.socksHost = unquote(socksHost);
    state.socksPort = socksPort.toInt();
    state.httpHost = unquote(httpHost);
    state.httpPort = httpPort.toInt();
    std::printf("%s\n", qPrintable(state.toJson()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    const auto command = ProxyConf::parse(app.arguments().mid(1), &error);
    if (!command) {
        std::fprintf(stderr, "velto-proxy-conf: %s\n", qPrintable(error));
        return 2;
    }
    if (command->kind == ProxyConfCommand::Kind::version) {
        std::printf("%s", ProxyConf::kVersion);
        return 0;
    }
    if (!desktopHasProxySettings()) {
        std::fprintf(stderr, "velto-proxy-conf: this desktop has no %s settings (GNOME's proxy settings); "
                             "set the proxy in your desktop or browser by hand\n",
                     ProxyConf::kSchema);
        return 3;
    }
    if (command->kind == ProxyConfCommand::Kind::printState)
        return printState();
    // The desktop's proxy is one setting for all connections: network
    // service keys are accepted and need nothing more here.
    for (const QStringList &write : ProxyConf::gsettingsWrites(*command))
        if (!run(write))
            return 1;
    return 0;
}
