/*
 * Supplies the shared ground for the line tests: a keyring in memory, stores in throwaway files,
 * small file helpers and a fixture with a fake service. The keyring lives as long as the program,
 * while each StoreFile has a random path and service name, so tests share the keyring without
 * seeing each other's items. The fixture starts a new service for each test and points the
 * client's shared settings at it, so the base SetUp must run before a derived fixture adds
 * anything.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QUuid>

#include <memory>
#include <optional>

#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DeploymentSettings.h"
#include "DomainManager.h"
#include "FakeService.h"
#include "Keychain.h"
#include "LineChoiceHost.h"
#include "SessionDelegate.h"
#include "TestEnv.h"
#include "UserDefaults.h"
#include "VQNetWork.h"
#include "ZipArchive.h"

namespace linestest {

// Used both as the default in zipOf and in the client's settings, so archives made here can be
// opened by the client under test.
inline const QByteArray kZipPassword = "test-zip-password";

// A keyring that keeps its items in memory for the whole test program: what a
// "restart" finds again.
class MemoryKeychain : public KeychainBackend
{
public:
    Result read(const QString &service, const QString &key) override
    {
        QMutexLocker lock(&m_mutex);
        // Items are keyed by service and key joined with a slash, and the lock covers the lookup
        // as well as the copy of the result.
        const auto it = m_items.constFind(service + QLatin1Char('/') + key);
        if (it == m_items.constEnd())
            return {Status::NotFound, {}, 0, {}};
        return {Status::Ok, *it, 0, {}};
    }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        QMutexLocker lock(&m_mutex);
        m_items.insert(service + QLatin1Char('/') + key, data);
        return {Status::Ok, {}, 0, {}};
    }
    Result remove(const QString &service, const QString &key) override
    {
        QMutexLocker lock(&m_mutex);
        // Removing an item that is not there reports NotFound instead of success.
        return m_items.remove(service + QLatin1Char('/') + key) ? Result{Status::Ok, {}, 0, {}}
                                                                 : Result{Status::NotFound, {}, 0, {}};
    }

private:
    QMutex m_mutex;
    QHash<QString, QByteArray> m_items;
};

inline std::shared_ptr<MemoryKeychain> memoryKeychain()
{
    // Created on first use and then shared, so a store opened later in the same test finds the
    // secrets of the one before.
    static auto keychain = std::make_shared<MemoryKeychain>();
    return keychain;
}

// A fresh folder under the scratch folder.
inline QString freshDir(const QString &prefix)
{
    const QString dir = testenv::scratchDir() + QLatin1Char('/') + prefix + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir;
}

// A store kept in one file with its secrets in the memory keyring. A second
// store over the same file stands for the next start of the client.
struct StoreFile
{
    QString path;
    QString service;

    // Path and service name are fixed here once. Both are needed to find the data again: the path
    // leads to the file and the service name to the secrets.
    StoreFile() : path(freshDir(QStringLiteral("store")) + QStringLiteral("/suite.json")),
                  service(QStringLiteral("com.velto.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

    std::unique_ptr<CryptStore> open() const
    {
        // The keyring must be in place before the store is built. Each call gives a new store
        // object over the same path and service name, so nothing held in memory by the earlier one
        // is carried over directly.
        Keychain::setBackend(memoryKeychain());
        return std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(path), true, service);
    }
    QByteArray fileBytes() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

inline QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline QByteArray zipOf(const QString &name, const QByteArray &content, const QByteArray &password = kZipPassword)
{
    auto archive = ZipArchive::pack({{name, content}}, password);
    EXPECT_TRUE(archive.has_value());
    // A failed pack is recorded as a test failure and gives empty bytes, so the caller carries on
    // without a crash.
    return archive.value_or(QByteArray());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same result as an empty one, so a test that cares has
    // to check for existence first.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fake service on loopback with the client's settings pointing at it (the
// archive password included).
class ServiceFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The keys are generated once for all tests of the program, while the service itself is
        // new each time.
        static FakeService::Keys keys = FakeService::generateKeys();
        service = std::make_unique<FakeService>(keys);
        ASSERT_TRUE(service->start());
        nlohmann::json settings = service->clientSettings();
        settings[SettingKey::ZipPassword] = kZipPassword.toStdString();
        // The settings and the domain manager are shared objects that outlive a test, so they are
        // set again here, after the service has started and can name its address.
        DeploymentSettings::shared().setValues(settings);
        DomainManager::shared().resetForTesting();
        Keychain::setBackend(memoryKeychain());
        LineChoiceHost::setShared(nullptr);
    }
    void TearDown() override
    {
        // The host usually belongs to the derived fixture, so the shared pointer is cleared before
        // that object is destroyed.
        LineChoiceHost::setShared(nullptr);
        service->stop();
    }

    // Expects a path without a leading slash, in the same form that serve and fileRequests take.
    QString fileUrl(const std::string &path) const { return service->baseUrl() + QLatin1Char('/') + QString::fromStdString(path); }

    void serve(const std::string &path, const QByteArray &bytes) { service->serveFile(path, bytes.toStdString()); }

    // Sends one request through the pipeline and waits for its outcome.
    template <typename M>
    NetworkResult<M> call(const std::string &path)
    {
        // Stays empty until the callback runs. If that does not happen within 20 seconds, the
        // failure is recorded and a default result returned, so the result type must be default
        // constructible.
        std::optional<NetworkResult<M>> result;
        VQNetWork::shared().sendRequest<M>(service->baseUrl() + "/" + QString::fromStdString(path),
                                           VQNetWork::Method::Post, {},
                                           [&](const NetworkResult<M> &r) { result = r; });
        EXPECT_TRUE(testenv::waitUntil([&] { return result.has_value(); }, 20000)) << path;
        return result.value_or(NetworkResult<M>{});
    }

    size_t fileRequests(const std::string &path) const { return service->requests(path).size(); }

    std::unique_ptr<FakeService> service;
};

} // namespace linestest
