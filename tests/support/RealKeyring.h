#pragma once

// A real gnome-keyring for tests and benchmarks: a program runs one of its
// own cases again in a child process on a private session bus
// (testenv::runChild under dbus-run-session), and the child starts an
// unlocked keyring there, which ends with the child. Header only: the
// benchmarks use it too.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace realkeyring {

// Empty when dbus-run-session, dbus-send and gnome-keyring-daemon are there;
// else what is missing.
inline QString missingTools()
{
    for (const char *tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("needs dbus-run-session, dbus-send and gnome-keyring-daemon");
    return {};
}

// One dbus-send call on this session bus; its reply, or nothing when it failed.
inline std::optional<QByteArray> busCall(const QStringList &arguments)
{
    QProcess call;
    call.start(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} + arguments);
    if (!call.waitForFinished(10000) || call.exitCode() != 0)
        return std::nullopt;
    return call.readAllStandardOutput();
}

// The process that owns name on this session bus, 0 while none does (asking
// starts no one).
inline qint64 busNameOwner(const QString &name)
{
    const auto reply = busCall({QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                                QStringLiteral("string:") + name});
    if (!reply)
        return 0;
    const qsizetype at = reply->indexOf("uint32 ");
    return at < 0 ? 0 : reply->mid(at + 7).trimmed().toLongLong();
}

inline bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The object path of the Secret Service's default collection ("/" while
// there is none).
inline QString defaultCollection()
{
    const auto alias = busCall({QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"), QStringLiteral("string:default")});
    const qsizetype at = alias ? alias->indexOf("object path \"") : -1;
    return at < 0 ? QStringLiteral("/") : QString::fromLatin1(alias->mid(at + 13)).section(QLatin1Char('"'), 0, 0);
}

// An unlocked gnome-keyring on this child's session bus (its files under
// $HOME), ended with the object. "--unlock" returns before the daemon holds
// the Secret Service's name, and a call made meanwhile has the bus start
// another daemon, whose keyring is locked: the name is awaited before
// anything uses it.
class UnlockedKeyring
{
public:
    // Empty, or why there is none.
    QString start()
    {
        QProcess daemon;
        daemon.start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!daemon.waitForStarted())
            return QStringLiteral("gnome-keyring-daemon does not start");
        daemon.write(kPassword);
        daemon.closeWriteChannel();
        if (!daemon.waitForFinished(30000) || daemon.exitCode() != 0)
            return QStringLiteral("gnome-keyring-daemon did not unlock");
        if (!waitFor([this] { return (m_pid = busNameOwner(QStringLiteral("org.freedesktop.secrets"))) > 0; }, 30000))
            return QStringLiteral("gnome-keyring-daemon did not take the Secret Service's name");
        if (!waitFor([] { return defaultCollection() != QLatin1String("/"); }, 30000))
            return QStringLiteral("gnome-keyring-daemon made no default collection");
        return {};
    }
    // Ends the daemon; its keyring file stays for the next start.
    bool stop()
    {
        if (m_pid <= 0)
            return true;
        ::kill(pid_t(m_pid), SIGTERM);
        m_pid = 0;
        return waitFor([] { return busNameOwner(QStringLiteral("org.freedesktop.secrets")) == 0; }, 30000);
    }
    // Locks the default collection (where QtKeychain keeps its items), as
    // the desktop does on its own.
    bool lockDefaultCollection()
    {
        const QString path = defaultCollection();
        return path != QLatin1String("/") &&
               busCall({QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.Secret.Service.Lock"), QStringLiteral("array:objpath:") + path})
                   .has_value();
    }
    // Unlocks the default collection again with the keyring's password,
    // through gnome-keyring's own interface for that (no prompt): a session
    // with plain secrets, then the password as a secret of it.
    bool unlockDefaultCollection()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage open = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage opened = bus.call(open, QDBus::Block, 10000);
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
            return false;
        const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
        QDBusArgument secret;
        secret.beginStructure();
        secret << session << QByteArray() << QByteArray(kPassword) << QStringLiteral("text/plain");
        secret.endStructure();
        QDBusMessage unlock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"));
        unlock << QVariant::fromValue(QDBusObjectPath(defaultCollection())) << QVariant::fromValue(secret);
        return bus.call(unlock, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }
    ~UnlockedKeyring() { stop(); }

private:
    static constexpr const char *kPassword = "velto-test-password";
    qint64 m_pid = 0;
};

} // namespace realkeyring
