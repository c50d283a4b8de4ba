#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QUuid>
#include <QWidget>

#include <memory>

#include "BaseVC.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DemoAccount.h"
#include "DemoGames.h"
#include "DemoStartup.h"
#include "DeploymentSettings.h"
#include "DomainManager.h"
#include "FakeService.h"
#include "FakeTunnel.h"
#include "FlatButton.h"
#include "HUD.h"
#include "Keychain.h"
#include "LineChoiceHost.h"
#include "LoginManager.h"
#include "MainVC.h"
#include "base/ManualTimeSource.h"
#include "MultiLanguageManager.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "PresentationHost.h"
#include "RemoteConfigManager.h"
#include "Store.h"
#include "TestEnv.h"
#include "UrlOpener.h"
#include "UserDefaults.h"
#include "VQNetWork.h"
#include "core/FakeKeychain.h"

// Readable texts in failure messages.
inline void PrintTo(VPNStatus status, std::ostream *os)
{
    *os << vpnStatusName(status).toStdString();
}

// The fake service with the demo account, games and start-up routes, the
// client pointed at it with an in-memory keychain, a session over a fresh
// store, a recording connection controller, a manual clock, and a main page
// whose view is the host of pages and HUDs.
class ShellFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static FakeService::Keys keys = FakeService::generateKeys();
        keychain = FakeKeychain::install();
        // Each case starts as a fresh install: nothing remembered in the
        // process's store (the install report, the chosen zone and line...)
        // and no remote configuration fetched by an earlier case.
        Store::shared().cryptStore().removeAll();
        RemoteConfigManager::shared().setModelForTesting(MyConfig());
        RemoteConfigManager::shared().setAdModel({});
        service = std::make_unique<FakeService>(keys);
        service->route("mac/config/testconnect", FakeService::Reply::ok({{"api_domain", ""}, {"web_domain", ""}}));
        // The game archives are made with the deployment's password.
        DeploymentSettings::shared().setValues({{"zip_password", "shell-test-zip"}});
        DemoAccount::install(*service);
        installDemoGames(*service);
        installDemoStartup(*service);
        ASSERT_TRUE(service->start());
        nlohmann::json settings = service->clientSettings();
        settings["zip_password"] = "shell-test-zip";
        DeploymentSettings::shared().setValues(settings);
        DomainManager::shared().resetForTesting();

        const QString path = testenv::scratchDir() + QStringLiteral("/shell-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
        store = std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(path), true,
                                             QStringLiteral("com.velto.shell-test"));
        store->declareSecretKey(QStringLiteral("LoginModel"));
        session = std::make_unique<LoginManager>(*store);
        LoginManager::setShared(session.get());

        tunnel = std::make_unique<FakeTunnel>();
        time = std::make_unique<ManualTimeSource>();
        UrlOpener::setOpenerForTesting([this](const QUrl &url) {
            opened.push_back(url);
            return true;
        });

        page = std::make_unique<MainVC>();
        QWidget *view = page->view();
        view->show();
        PresentationHost::setMainView(view);
        PresentationHost::setWindowContentView(view);
        LineChoiceHost::setShared(page.get());
    }

    void TearDown() override
    {
        // The calls the case started end here, against its own service: a
        // late reply, or a call a reply makes, would otherwise land in the
        // next case, with the next case's service and main page. Once the
        // service is gone, what still waits for it fails at once.
        finishCalls(5000);
        service->stop();
        EXPECT_TRUE(finishCalls(20000)) << "calls still waiting after the service stopped";
        for (BaseVC *presented : BaseVC::presentedPages())
            presented->dismiss(false);
        settle();
        LineChoiceHost::setShared(nullptr);
        page.reset();
        PresentationHost::reset();
        UrlOpener::setOpenerForTesting({});
        // What the case fetched of the remote configuration goes with it.
        RemoteConfigManager::shared().setModelForTesting(MyConfig());
        RemoteConfigManager::shared().setAdModel({});
        LoginManager::setShared(nullptr);
        session.reset();
        store.reset();
        tunnel.reset();
        time.reset();
        Keychain::setBackend(nullptr);
    }

    static bool finishCalls(int ms)
    {
        return testenv::waitUntil([] { return VQNetWork::shared().callsInFlight() == 0; }, ms);
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Signs the session in with the demo account and waits for the user information.
    void signIn()
    {
        int infos = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(NotificationName::GetUserInfoSuccess(), &context,
                                                        [&](const Notification &) { ++infos; });
        bool done = false;
        session->login(QString::fromLatin1(DemoAccount::kDemoPhone), QString::fromLatin1(DemoAccount::kDemoPassword),
                       [&] { done = true; },
                       [&](const QString &message) {
                           ADD_FAILURE() << message.toStdString();
                           done = true;
                       });
        ASSERT_TRUE(testenv::waitUntil([&] { return done && infos > 0; }, 20000));
        ASSERT_TRUE(session->isSignedIn());
    }

    static void click(QPushButton *button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The top presented page when it is a T.
    template <typename T>
    static T *topPage()
    {
        const QList<BaseVC *> pages = BaseVC::presentedPages();
        return pages.isEmpty() ? nullptr : qobject_cast<T *>(pages.back());
    }

    // The texts of the HUDs showing over the main page.
    QStringList hudTexts() const
    {
        QStringList texts;
        for (HUD *hud : page->view()->findChildren<HUD *>())
            if (hud->isShowing())
                texts << hud->message();
        return texts;
    }

    static GameZoneModel zone(qint64 gameId = 1, const QString &game = QStringLiteral("英雄联盟"),
                              const QString &name = QStringLiteral("韩服"))
    {
        GameZoneModel z;
        z.game_id = gameId;
        z.game_zone_id = 101;
        z.server_id = 11;
        z.name = name;
        z.gameRef.game_id = gameId;
        z.gameRef.name = game;
        return z;
    }

    static WayModel line(const QString &name = QStringLiteral("东京 01"), const QString &ip = QStringLiteral("127.0.0.1"))
    {
        WayModel w;
        w.name = name;
        w.ip = ip;
        w.line_id = QStringLiteral("101-1");
        w.username = QStringLiteral("demo");
        w.password = QStringLiteral("secret");
        return w;
    }

    std::shared_ptr<FakeKeychain> keychain;
    std::unique_ptr<FakeService> service;
    std::unique_ptr<CryptStore> store;
    std::unique_ptr<LoginManager> session;
    std::unique_ptr<FakeTunnel> tunnel;
    std::unique_ptr<ManualTimeSource> time;
    std::unique_ptr<MainVC> page;
    std::vector<QUrl> opened;
};
