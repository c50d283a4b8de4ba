#include "DeviceId.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThreadPool>

#include <atomic>
#include <utility>

#include "Keychain.h"
#include "base/AsciiText.h"
#include "LogManager.h"
#include "UserDefaults.h"
#include "base/Uuid.h"

namespace {

// The background writes run on a pool of their own, which lives no longer
// than the application object: its clean-up waits for pending writes.
QMutex poolMutex;
QThreadPool *pool = nullptr;

void finishWrites()
{
    QThreadPool *ending;
    {
        QMutexLocker lock(&poolMutex);
        ending = std::exchange(pool, nullptr);
    }
    if (ending) {
        ending->waitForDone();
        delete ending;
    }
}

void startWrite(std::function<void()> write)
{
    QMutexLocker lock(&poolMutex);
    if (!pool) {
        pool = new QThreadPool();
        pool->setMaxThreadCount(2);
        pool->setExpiryTimeout(5000);
        qAddPostRoutine(finishWrites);
    }
    pool->start(std::move(write));
}

// What a stored id may look like: a UUID text or the decimal fallback.
bool plausible(const QString &id)
{
    return !id.isEmpty() && id.size() <= 64
           && allCharacters(id, [](char16_t c) { return isAsciiLetterOrDigit(c) || c == u'-'; });
}

void writeKeychain(const QString &id)
{
    startWrite([id] { Keychain::write(QLatin1String(DeviceId::keychainService), QLatin1String(DeviceId::keychainKey), id.toUtf8()); });
}

void writeDefaults(const std::shared_ptr<UserDefaults> &defaults, const QString &id)
{
    startWrite([defaults, id] { defaults->setString(id, QLatin1String(DeviceId::userDefaultsKey)); });
}

void logKeychainUnread(const KeychainBackend::Result &kept)
{
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        logInfoLine(QStringLiteral("device id: keychain read failed (%1: %2); its copy is left as it is")
                        .arg(kept.code)
                        .arg(kept.message));
}

} // namespace

QString DeviceId::deviceId()
{
    return deviceId(UserDefaults::standard());
}

QString DeviceId::deviceId(const std::shared_ptr<UserDefaults> &defaults)
{
    const QString stored = defaults->string(QLatin1String(userDefaultsKey));
    const auto kept = Keychain::read(QLatin1String(keychainService), QLatin1String(keychainKey));

    // The keychain's id is the original: once the keychain answers with one,
    // it is the id, and the defaults copy follows it.
    if (kept.ok()) {
        const QString id = QString::fromUtf8(kept.data);
        if (plausible(id)) {
            if (stored != id)
                writeDefaults(defaults, id);
            return id;
        }
    }
    // A keychain that could not be read may still hold the original: it is
    // never written over until it answers.
    const bool keychainAnswered = kept.status != KeychainBackend::Status::Error;
    if (!keychainAnswered)
        logKeychainUnread(kept);

    if (plausible(stored)) {
        if (keychainAnswered)
            writeKeychain(stored);
        return stored;
    }
    const QString id = makeUUIDString();
    writeDefaults(defaults, id);
    if (keychainAnswered)
        writeKeychain(id);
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
    QMutexLocker lock(&poolMutex);
    if (pool)
        pool->waitForDone();
}
