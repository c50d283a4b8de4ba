#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "LogManager.h"

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");

// The turn of one start at the check and the listen: an advisory lock on a
// file beside the socket. The system lets it go when its holder ends, so a
// file left behind is no turn; nothing is written or synced to the disk.
class Turn
{
public:
    explicit Turn(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
    }
    ~Turn()
    {
        if (m_fd >= 0)
            ::close(m_fd); // gives the turn back
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

    bool take(int timeoutMs)
    {
        if (m_fd < 0)
            return false;
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
    }

private:
    int m_fd = -1;
};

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
    Turn turn(m_path + QStringLiteral(".lock"));
    if (!turn.take(3000))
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
