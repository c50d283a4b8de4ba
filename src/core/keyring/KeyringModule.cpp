// The keyring module: QtKeychain behind KeyringJobs.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QObject>

#include <qt6keychain/keychain.h>

#include "KeyringJobs.h"

static_assert(KeyringJobs::kNoBackendAvailable == QKeychain::NoBackendAvailable);
static_assert(KeyringJobs::kOtherError == QKeychain::OtherError);

namespace {

using Result = KeychainBackend::Result;
using Status = KeychainBackend::Status;

// QtKeychain reports a missing Secret Service as a D-Bus failure of its
// libsecret call: "Could not connect: ..." (no session bus), "Cannot
// autolaunch D-Bus without X11 $DISPLAY", "The name org.freedesktop.secrets
// was not provided by any .service files".
Result::Cause causeOf(QKeychain::Error error, const QString &message)
{
    using Cause = Result::Cause;
    switch (error) {
    case QKeychain::NoBackendAvailable:
        return Cause::noKeyring;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Cause::locked;
    default:
        break;
    }
    static const char *const unreachable[] = {"org.freedesktop.secrets", "Could not connect", "autolaunch",
                                              "D-Bus", "DBus", "dbus"};
    for (const char *needle : unreachable)
        if (message.contains(QLatin1String(needle)))
            return Cause::noKeyring;
    if (message.contains(QLatin1String("locked"), Qt::CaseInsensitive))
        return Cause::locked;
    return Cause::other;
}

QKeychain::Job *makeJob(KeyringJobs::Operation operation, const QString &service, const QString &key,
                        const QByteArray &data)
{
    QKeychain::Job *job = nullptr;
    switch (operation) {
    case KeyringJobs::Operation::read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
    case KeyringJobs::Operation::write: {
        auto *write = new QKeychain::WritePasswordJob(service);
        write->setBinaryData(data);
        job = write;
        break;
    }
    case KeyringJobs::Operation::remove:
        job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    job->setKey(key);
    return job;
}

// gnome-keyring answers the lookup of an item in a locked collection as if
// there were none once its unlock prompt cannot be shown (no display) or is
// dismissed. The Secret Service's search, which never prompts, tells the two
// apart: it gives the items found as unlocked ones and locked ones.
// QtKeychain stores an item's key and service as the attributes "user" and
// "server". done gets the read's answer: missing, or locked.
void answerMissingOrLocked(const QString &service, const QString &key, std::function<void(Result)> done)
{
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(registered);
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}});
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *w;
                         Result r;
                         if (!reply.isError() && !reply.argumentAt<1>().isEmpty()) {
                             r.status = Status::Error;
                             r.code = QKeychain::AccessDenied;
                             r.message = QStringLiteral("the item is in a locked collection");
                             r.cause = Result::Cause::locked;
                         } else {
                             r.status = Status::NotFound;
                             r.code = QKeychain::EntryNotFound;
                         }
                         done(std::move(r));
                     });
}

} // namespace

class KeyringModule : public QObject, public KeyringJobs
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VeltoKeyringJobs_iid)
    Q_INTERFACES(KeyringJobs)

public:
    void start(Operation operation, const QString &service, const QString &key, const QByteArray &data,
               std::function<void(KeychainBackend::Result)> done) override
    {
        QKeychain::Job *job = makeJob(operation, service, key, data);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [operation, service, key, done = std::move(done)](QKeychain::Job *j) {
            if (operation == Operation::read && j->error() == QKeychain::EntryNotFound) {
                answerMissingOrLocked(service, key, std::move(done));
                return;
            }
            Result r;
            switch (j->error()) {
            case QKeychain::NoError:
                r.status = Status::Ok;
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j))
                    r.data = read->binaryData();
                break;
            case QKeychain::EntryNotFound:
                r.status = Status::NotFound;
                r.code = QKeychain::EntryNotFound;
                break;
            default:
                r.status = Status::Error;
                r.code = int(j->error());
                r.message = j->errorString();
                r.cause = causeOf(j->error(), r.message);
                break;
            }
            done(std::move(r));
        });
        job->start();
    }
};

#include "KeyringModule.moc"
