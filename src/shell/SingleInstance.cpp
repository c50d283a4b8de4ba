#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

#include "LogManager.h"

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_path(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/velto-") + QString::number(::getuid());
    return folder + QStringLiteral("/velto.sock");
}

bool SingleInstance::notifyRunning(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::claim()
{
    if (m_server)
        return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Two starts at the same moment take turns at the check and the listen.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(3000))
        logInfo({QStringLiteral("single instance: the lock is busy; going on")});

    if (notifyRunning(500)) {
        logInfo({QStringLiteral("another instance runs; it was asked to come forward")});
        return false;
    }
    // Nobody answers: a socket file that is there was left behind.
    QLocalServer::removeServer(m_path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        logInfo({QStringLiteral("single instance: cannot listen"), server->errorString()});
        delete server;
        // Without the socket this process still runs; it just cannot be found.
        return true;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine() && peer->bytesAvailable() < 64)
                    return;
                // Only the one request is understood; anything else is dropped.
                const QByteArray line = peer->readLine(64);
                if (line == kActivate)
                    Q_EMIT activationRequested();
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}
