// The proxy client as the application runs it, in a process of its own that
// the whole-road tests can kill: at start the clean-up the application's
// start does, then one command per line of standard input, each answered
// with "ready <proxy on> <ss-local pid> <privoxy pid>" once done:
//   on    switch the proxy on (global mode; the menu's toggle)
//   off   switch it off
//   quit  the application's way out (desktop proxy back, local proxies
//         stopped), then the process ends
// Usage: proxy_client_probe <ss-server port> <SOCKS5 port> <HTTP port>
// The desktop's proxy is switched by the system-proxy tool beside the client.

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

#include "AgentControl.h"
#include "ProxyConfHelper.h"
#include "ProxyLeftovers.h"
#include "ProxyMenuActions.h"
#include "ProxySettings.h"
#include "ServerProfileManager.h"
#include "core/FakeKeychain.h"

namespace {

void answer(const QByteArray &line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: proxy_client_probe SS_PORT SOCKS5_PORT HTTP_PORT\n");
        return 2;
    }
    // No keyring here: the profile's password lasts for this run.
    FakeKeychain::install();
    ProxyConfHelper::setToolPath(QStringLiteral(VELTO_PROXY_CONF_TOOL));
    AgentControl::shared().setBackend(AgentControl::Backend::supervisor);
    ProxyLeftovers::cleanUpInBackground();

    ProxySettings &settings = ProxySettings::shared();
    settings.setProxyOn(false);
    settings.setProxyRunningMode(QStringLiteral("global"));
    settings.setSocks5ListenPort(arguments.at(2).toInt());
    settings.setHttpListenPort(arguments.at(3).toInt());
    settings.setLocalHttpOn(true);
    settings.setHttpFollowGlobal(true);
    ServerProfile server;
    server.serverHost = QStringLiteral("127.0.0.1");
    server.serverPort = quint16(arguments.at(1).toInt());
    server.password = QStringLiteral("probe-secret");
    server.method = QStringLiteral("aes-256-gcm");
    ServerProfileManager::shared().profiles = {server};
    ServerProfileManager::shared().save();

    ProxyMenuActions menu;
    auto report = [] {
        answer(QByteArray("ready ") + (ProxySettings::shared().proxyOn() ? "on " : "off ") +
               QByteArray::number(AgentControl::shared().processId(QStringLiteral("velto-ss-local"))) + ' ' +
               QByteArray::number(AgentControl::shared().processId(QStringLiteral("velto-privoxy"))));
    };
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        const QByteArray command = input.readLine().trimmed();
        if (command.isEmpty() && input.atEnd()) {
            notifier.setEnabled(false);
            return;
        }
        if (command == "on" && !ProxySettings::shared().proxyOn())
            menu.toggleRunning();
        else if (command == "off" && ProxySettings::shared().proxyOn())
            menu.toggleRunning();
        else if (command == "quit")
            menu.shutdown();
        report();
        if (command == "quit")
            QCoreApplication::exit(0);
    });
    answer("started");
    return app.exec();
}
