#include "DeviceId.h"

#include <QRegularExpression>
#include <QThreadPool>

#include <atomic>

#include "Keychain.h"
#include "LogManager.h"
#include "UserDefaults.h"
#include "base/Uuid.h"

namespace {

QThreadPool &writers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

// What a stored id may look like: a UUID text or the decimal fallback.
bool plausible(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

void writeKeychain(const QString &id)
{
    writers().start([id] { Keychain::write(QLatin1String(DeviceId::keychainService), QLatin1String(DeviceId::keychainKey), id.toUtf8()); });
}

void writeDefaults(const std::shared_ptr<UserDefaults> &defaults, const QString &id)
{
    writers().start([defaults, id] { defaults->setString(id, QLatin1String(DeviceId::userDefaultsKey)); });
}

} // namespace

QString DeviceId::deviceId()
{
    return deviceId(UserDefaults::standard());
}

QString DeviceId::deviceId(const std::shared_ptr<UserDefaults> &defaults)
{
    const QString stored = defaults->string(QLatin1String(userDefaultsKey));
    if (plausible(stored)) {
        writeKeychain(stored);
        return stored;
    }

    const auto kept = Keychain::read(QLatin1String(keychainService), QLatin1String(keychainKey));
    if (kept.ok()) {
        const QString id = QString::fromUtf8(kept.data);
        if (plausible(id)) {
            writeDefaults(defaults, id);
            return id;
        }
    }

    const QString id = makeUUIDString();
    writeDefaults(defaults, id);
    if (kept.status == KeychainBackend::Status::Error) {
        // The keychain may hold the real id and only failed to answer: leave it.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            logInfoLine(QStringLiteral("device id: keychain read failed (%1: %2); its copy is left as it is")
                            .arg(kept.code)
                            .arg(kept.message));
    } else {
        writeKeychain(id);
    }
    return id;
}

QString DeviceId::headerDeviceId()
{
    return headerDeviceId(deviceId());
}

QString DeviceId::headerDeviceId(const QString &id)
{
    QString out = id;
    out.remove(QLatin1Char('-'));
    return out.toLower();
}

void DeviceId::waitForWrites()
{
    writers().waitForDone();
}
