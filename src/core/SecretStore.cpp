#include "SecretStore.h"

#include "Keychain.h"
#include "LogManager.h"

SecretStore::SecretStore(QString service) : m_service(std::move(service)) {}

bool SecretStore::isSessionOnly() const
{
    QMutexLocker lock(&m_mutex);
    return m_sessionOnly;
}

void SecretStore::fallBackToSession(int code, const QString &message, const char *operation)
{
    if (m_sessionOnly)
        return;
    m_sessionOnly = true;
    logInfoLine(QStringLiteral("warning: keyring %1 failed (%2: %3); secrets of %4 are kept for this session only")
                    .arg(QLatin1String(operation))
                    .arg(code)
                    .arg(message, m_service));
}

std::optional<QByteArray> SecretStore::read(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (auto it = m_cache.constFind(key); it != m_cache.constEnd())
        return *it;
    if (m_sessionOnly)
        return std::nullopt;
    const auto result = Keychain::read(m_service, key);
    switch (result.status) {
    case KeychainBackend::Status::Ok:
        m_cache.insert(key, result.data);
        return result.data;
    case KeychainBackend::Status::NotFound:
        m_cache.insert(key, std::nullopt);
        return std::nullopt;
    case KeychainBackend::Status::Error:
        break;
    }
    fallBackToSession(result.code, result.message, "read");
    return std::nullopt;
}

bool SecretStore::write(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    m_cache.insert(key, value);
    if (m_sessionOnly)
        return true;
    const auto result = Keychain::write(m_service, key, value);
    if (result.status == KeychainBackend::Status::Error)
        fallBackToSession(result.code, result.message, "write");
    return true;
}

bool SecretStore::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_cache.insert(key, std::nullopt);
    if (m_sessionOnly)
        return true;
    const auto result = Keychain::remove(m_service, key);
    if (result.status == KeychainBackend::Status::Error)
        fallBackToSession(result.code, result.message, "remove");
    return true;
}
