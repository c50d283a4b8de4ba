// velto-dev-service: runs the fake service on 127.0.0.1 with demo data and
// writes the deployment settings that point the client at it.
//
//   velto-dev-service --settings FILE [--port N]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <csignal>
#include <cstdio>

#include "DemoData.h"
#include "FakeService.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local development service for Velto"));
    parser.addHelpOption();
    QCommandLineOption settingsOption(QStringLiteral("settings"), QStringLiteral("Write the client settings to <file>."),
                                      QStringLiteral("file"));
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Listen on <port> (default: a free one)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(settingsOption);
    parser.addOption(portOption);
    parser.process(app);
    if (!parser.isSet(settingsOption)) {
        std::fprintf(stderr, "velto-dev-service: --settings FILE is required\n");
        return 2;
    }

    FakeService service;
    installDemoData(service);
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535 || !service.start(port)) {
        std::fprintf(stderr, "velto-dev-service: cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(portOption)));
        return 1;
    }

    const QString path = parser.value(settingsOption);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "velto-dev-service: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return 1;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray::fromStdString(service.clientSettings().dump(2)));
    if (!file.commit()) {
        std::fprintf(stderr, "velto-dev-service: cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("velto-dev-service: listening on %s, settings in %s\n", qPrintable(service.baseUrl()), qPrintable(path));
    std::fflush(stdout);

    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
