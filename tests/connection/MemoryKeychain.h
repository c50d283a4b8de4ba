/*
 * Keeps items in a hash keyed by service and key together, so equal keys of two services stay
 * apart, with one mutex around each access. A missing item gives NotFound and code 1, on removal
 * as well as on reading.
 */
#pragma once

#include <QHash>
#include <QMutex>
#include <QPair>

#include "KeychainBackend.h"

// An in-memory keyring for the tests of this folder.
class MemoryKeychain : public KeychainBackend
{
public:
    Result read(const QString &service, const QString &key) override
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_items.constFind({service, key});
        if (it == m_items.constEnd())
            return {Status::NotFound, {}, 1, {}};
        return {Status::Ok, *it, 0, {}};
    }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        QMutexLocker lock(&m_mutex);
        // An existing item is replaced, not refused.
        m_items.insert({service, key}, data);
        return {Status::Ok, {}, 0, {}};
    }
    Result remove(const QString &service, const QString &key) override
    {
        QMutexLocker lock(&m_mutex);
        return m_items.remove({service, key}) ? Result{Status::Ok, {}, 0, {}} : Result{Status::NotFound, {}, 1, {}};
    }
    // Returns a copy in no fixed order, so compare contents, not positions.
    QList<QByteArray> values() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items.values();
    }

private:
    mutable QMutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
};
