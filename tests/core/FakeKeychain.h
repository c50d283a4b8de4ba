/*
 * Stands in for the system keychain, keeping items in a hash by service and key. Code under test
 * comes in through the backend calls, which are logged and can be made to fail, while tests use
 * item and put, which ignore the failure flags and leave no log entry. One mutex guards the items
 * and the log. install has to run before the code under test makes its first keychain call.
 */
#pragma once

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QStringList>

#include <memory>

#include "Keychain.h"
#include "KeychainBackend.h"

// An in-memory keychain whose calls can be made to fail.
class FakeKeychain : public KeychainBackend
{
public:
    using Item = QPair<QString, QString>; // service, key

    Result read(const QString &service, const QString &key) override
    {
        QMutexLocker lock(&mutex);
        // Logged before the failure check, so refused calls are counted too.
        calls << QStringLiteral("read ") + key;
        if (failReads)
            return {Status::Error, {}, errorCode, QStringLiteral("refused")};
        auto it = items.constFind({service, key});
        if (it == items.constEnd())
            return {Status::NotFound, {}, 1, {}};
        return {Status::Ok, *it, 0, {}};
    }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        QMutexLocker lock(&mutex);
        calls << QStringLiteral("write ") + key;
        if (failWrites && storeFailedWrites)
            items.insert({service, key}, data);
        if (failWrites)
            return {Status::Error, {}, errorCode, QStringLiteral("refused")};
        items.insert({service, key}, data);
        return {Status::Ok, {}, 0, {}};
    }
    Result remove(const QString &service, const QString &key) override
    {
        QMutexLocker lock(&mutex);
        calls << QStringLiteral("remove ") + key;
        if (failRemoves)
            return {Status::Error, {}, errorCode, QStringLiteral("refused")};
        // The hash reports whether anything was removed, so a missing item gives NotFound and not
        // Ok.
        if (!items.remove({service, key}))
            return {Status::NotFound, {}, 1, {}};
        return {Status::Ok, {}, 0, {}};
    }

    std::optional<QByteArray> item(const QString &service, const QString &key)
    {
        QMutexLocker lock(&mutex);
        auto it = items.constFind({service, key});
        return it == items.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    void put(const QString &service, const QString &key, const QByteArray &data)
    {
        QMutexLocker lock(&mutex);
        items.insert({service, key}, data);
    }
    // Empties the log as it returns it, so the next call lists only what happened since.
    QStringList takeCalls()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(calls, {});
    }

    // Installs a fresh fake as the process's keychain for one test.
    static std::shared_ptr<FakeKeychain> install()
    {
        auto fake = std::make_shared<FakeKeychain>();
        Keychain::setBackend(fake);
        return fake;
    }

    QMutex mutex;
    QHash<Item, QByteArray> items;
    QStringList calls;
    // Tests set these flags directly, without the mutex, so set them before other threads use the
    // keychain.
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    // A failed write stores the item all the same (a call that timed out
    // and was done after all).
    bool storeFailedWrites = false;
    int errorCode = 7;
};
