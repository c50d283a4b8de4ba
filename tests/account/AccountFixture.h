#pragma once

#include <gtest/gtest.h>

#include "BaseVC.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DemoAccount.h"
#include "DeploymentSettings.h"
#include "DomainManager.h"
#include "FakeService.h"
#include "HUD.h"
#include "Keychain.h"
#include "LoginManager.h"
#include "base/ManualTimeSource.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "PresentationHost.h"
#include "SystemVPN.h"
#include "TestEnv.h"
#include "UserDefaults.h"
#include "core/FakeKeychain.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <QWidget>

#include <memory>

inline const QString kSecretService = QStringLiteral("com.velto.account-test");

// A store over its own suite file and the in-memory keychain, the session
// record declared secret: what a new process finds on disk and in the keyring.
inline std::unique_ptr<CryptStore> openStore(const QString &path)
{
    auto store = std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(path), true,
                                              kSecretService);
    // As the process's store does from the start.
    store->declareSecretKey(QStringLiteral("LoginModel"));
    return store;
}

// Counts the posts of the session's notifications.
struct NotificationCounts
{
    int login = 0;
    int logout = 0;
    int userInfo = 0;
    QObject context;

    NotificationCounts()
    {
        auto &center = NotificationCenter::defaultCenter();
        center.addObserver(NotificationName::LoginSuccess(), &context, [this](const Notification &) { ++login; });
        center.addObserver(NotificationName::kLoginOutSuccess(), &context, [this](const Notification &) { ++logout; });
        center.addObserver(NotificationName::GetUserInfoSuccess(), &context,
                           [this](const Notification &) { ++userInfo; });
    }
};

// The account routes of the fake service on loopback, the client pointed at
// it, an in-memory keychain, a session over a fresh store as the process's
// session, and a counting system VPN stop.
class AccountFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static FakeService::Keys keys = FakeService::generateKeys();
        keychain = FakeKeychain::install();
        service = std::make_unique<FakeService>(keys);
        demo = DemoAccount::install(*service);
        ASSERT_TRUE(service->start());
        DeploymentSettings::shared().setValues(service->clientSettings());
        DomainManager::shared().resetForTesting();

        storePath = testenv::scratchDir() + QStringLiteral("/account-") +
                    QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
        store = openStore(storePath);
        manager = std::make_unique<LoginManager>(*store);
        LoginManager::setShared(manager.get());
        SystemVPN::setStopTunnelHandler([this] { ++vpnStops; });
        counts = std::make_unique<NotificationCounts>();
    }

    void TearDown() override
    {
        counts.reset();
        SystemVPN::setStopTunnelHandler({});
        LoginManager::setShared(nullptr);
        manager.reset();
        store.reset();
        service->stop();
        Keychain::setBackend(nullptr);
    }

    // Signs the session in through the service and waits for its user information.
    void signIn(const QString &account = QString::fromLatin1(DemoAccount::kDemoPhone),
                const QString &password = QString::fromLatin1(DemoAccount::kDemoPassword))
    {
        bool done = false;
        const int infoBefore = counts->userInfo;
        manager->login(account, password, [&] { done = true; }, [&](const QString &m) { ADD_FAILURE() << m.toStdString(); done = true; });
        ASSERT_TRUE(testenv::waitUntil([&] { return done; }, 20000));
        ASSERT_TRUE(manager->isSignedIn());
        ASSERT_TRUE(testenv::waitUntil([&] { return counts->userInfo > infoBefore; }, 20000));
    }

    // The parameters of the last request to path ("" values when none came).
    QVariantMap lastParams(const std::string &path) const
    {
        const auto list = service->requests(path);
        return list.empty() ? QVariantMap() : list.back().params;
    }

    // The raw text of the store's suite file.
    QByteArray suiteFileBytes() const
    {
        QFile file(storePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::shared_ptr<FakeKeychain> keychain;
    std::unique_ptr<FakeService> service;
    std::shared_ptr<DemoAccount> demo;
    QString storePath;
    std::unique_ptr<CryptStore> store;
    std::unique_ptr<LoginManager> manager;
    std::unique_ptr<NotificationCounts> counts;
    int vpnStops = 0;
};

// The same with a bare 540 x 410 main window content as the host of pages and
// HUDs, and a manual clock for HUD durations and countdowns.
class AccountGuiFixture : public AccountFixture
{
protected:
    void SetUp() override
    {
        time = std::make_unique<ManualTimeSource>();
        host = new QWidget;
        host->setObjectName(QStringLiteral("mainView"));
        host->resize(540, 410);
        host->show();
        PresentationHost::setMainView(host);
        PresentationHost::setWindowContentView(host);
        AccountFixture::SetUp();
    }

    void TearDown() override
    {
        AccountFixture::TearDown();
        for (BaseVC *page : BaseVC::presentedPages())
            page->dismiss(false);
        delete host;
        PresentationHost::reset();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        time.reset();
    }

    // The text of the HUD showing in container (the main window when none); "" when none shows.
    QString hudText(QWidget *container = nullptr) const
    {
        QWidget *where = container ? container : host;
        for (HUD *hud : where->findChildren<HUD *>(Qt::FindDirectChildrenOnly)) {
            if (hud->isShowing())
                return hud->message();
        }
        return QString();
    }

    // Waits until a HUD with text shows in container.
    bool waitForHud(const QString &text, QWidget *container = nullptr)
    {
        return testenv::waitUntil([&] { return hudText(container) == text; }, 20000);
    }

    // Lets the HUDs that show run out.
    void clearHuds() { time->advance(2000); }

    std::unique_ptr<ManualTimeSource> time;
    QWidget *host = nullptr;
};
