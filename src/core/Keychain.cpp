#include "Keychain.h"

#include <mutex>

#include "QtKeychainBackend.h"

namespace {

std::mutex g_mutex;
std::shared_ptr<KeychainBackend> g_backend;

} // namespace

std::shared_ptr<KeychainBackend> Keychain::backend()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_backend)
            return g_backend;
    }
    return QtKeychainBackend::shared();
}

void Keychain::setBackend(std::shared_ptr<KeychainBackend> backend)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_backend = std::move(backend);
}

void Keychain::prepareSystemKeyring()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_backend)
            return;
    }
    QtKeychainBackend::shared()->prepare();
}

KeychainBackend::Result Keychain::read(const QString &service, const QString &key)
{
    return backend()->read(service, key);
}

KeychainBackend::Result Keychain::write(const QString &service, const QString &key, const QByteArray &data)
{
    return backend()->write(service, key, data);
}

KeychainBackend::Result Keychain::remove(const QString &service, const QString &key)
{
    return backend()->remove(service, key);
}
