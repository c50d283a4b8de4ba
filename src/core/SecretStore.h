#pragma once

#include <QByteArray>
#include <QHash>
#include <QRecursiveMutex>
#include <QString>

#include <optional>

// The secret entries of one store: kept in the system keyring (one item per
// key under the store's service name) and cached in memory after the first
// read. When the keyring fails to answer, the secrets of this store are kept
// in memory for the rest of the session only, and one warning is logged; they
// never go to a file.
class SecretStore
{
public:
    explicit SecretStore(QString service);

    QString service() const { return m_service; }

    std::optional<QByteArray> read(const QString &key);
    // True when the value is kept (in the keyring, or for the session).
    bool write(const QString &key, const QByteArray &value);
    bool remove(const QString &key);

    // True once the keyring failed and secrets live in memory only.
    bool isSessionOnly() const;

private:
    void fallBackToSession(int code, const QString &message, const char *operation);

    const QString m_service;
    // Recursive: a caller on the main thread waits for the keyring in a local
    // event loop, which may run another store call on the same thread.
    mutable QRecursiveMutex m_mutex;
    QHash<QString, std::optional<QByteArray>> m_cache;
    bool m_sessionOnly = false;
};
