/*
 * Gives each test its own HelpManager with substitutes for what it depends on, and collects what
 * it reports. SetUp() prepares the process-wide keychain, settings and notification observer,
 * makeManager() wires the controller to the fixture's members, and bringUp() takes it through a
 * connection by feeding runner output and moving the clock. Signals and broadcasts end up in the
 * lists and counters at the end of the class, which tests read after settle().
 */
#pragma once

#include <gtest/gtest.h>

#include <QSet>

#include <memory>

#include "ConnectionTestSupport.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DeploymentSettings.h"
#include "FakeHelperTool.h"
#include "HelpManager.h"
#include "Keychain.h"
#include "base/ManualTimeSource.h"
#include "MemoryKeychain.h"
#include "base/NotificationCenter.h"
#include "UserDefaults.h"

// A controller over a fake helper tool, a manual clock, a fresh store and the
// test deployment settings; it records the states, broadcasts and failures.
class ControllerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keychain = std::make_shared<MemoryKeychain>();
        Keychain::setBackend(keychain);
        // Static because googletest creates a new fixture object for every test; a member would
        // restart at 1 and tests would share a store file.
        static int n = 0;
        storePath = testenv::scratchDir() + QStringLiteral("/controller-store-%1.json").arg(++n);
        store = makeStore();
        DeploymentSettings::shared().setValues(conntest::openVpnSettings());
        NotificationCenter::defaultCenter().addObserver(HelpManager::serviceVPNStatusNotification(), &observer,
                                                        [this](const Notification &) { ++broadcasts; });
    }

    void TearDown() override
    {
        // The manager goes first: it holds a raw pointer to the store, and its callbacks read
        // members declared after it, which would otherwise be destroyed before it.
        manager.reset();
        // The notification center outlives the fixture, and the registered lambda holds this.
        NotificationCenter::defaultCenter().removeObservers(&observer);
        Keychain::setBackend(nullptr);
    }

    std::unique_ptr<CryptStore> makeStore()
    {
        return std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(storePath), true,
                                            QStringLiteral("com.velto.test"));
    }

    HelpManager &makeManager()
    {
        HelpManager::Dependencies deps;
        deps.helper = helper;
        deps.store = store.get();
        deps.keyPairSource = [this] {
            ++keyPairRequests;
            return QStringLiteral("cHJpdmF0ZQ==,cHVibGlj");
        };
        // Both callbacks read the members when called, so a test can change routed or
        // machineNetworks after the manager exists.
        deps.routedNetworks = [this] { return routed; };
        deps.machineNetworks = [this] { return machineNetworks; };
        manager = std::make_unique<HelpManager>(deps);
        // With observer as context the lambdas run in its thread, so a signal emitted from another
        // thread is recorded only once events are processed.
        QObject::connect(manager.get(), &HelpManager::vpnStatusChanged, &observer,
                         [this](VPNStatus s) { statuses << s; });
        QObject::connect(manager.get(), &HelpManager::connectFailed, &observer,
                         [this](const QString &m) { failures << m; });
        return *manager;
    }

    void settle() { conntest::settle(*manager); }

    // Start, the runner prints its lines, the route step, the on step.
    void bringUp(const WayModel &way, const QByteArray &output = conntest::linuxUpOutput())
    {
        // A manager the test has already made is kept.
        if (!manager)
            makeManager();
        manager->setWayModel(way);
        // A failed ASSERT leaves only bringUp(), not the calling test.
        ASSERT_TRUE(manager->start());
        settle();
        ASSERT_TRUE(helper->runner()) << helper->commandLines().join(QLatin1Char('|')).toStdString();
        helper->runner()->write(output);
        settle();
        // Settling between the two advances lets the route step finish its work before time moves
        // on to the on step.
        clock.advance(8000);
        settle();
        clock.advance(2000);
        settle();
    }

    ManualTimeSource clock;
    std::shared_ptr<FakeHelperTool> helper = std::make_shared<FakeHelperTool>();
    std::shared_ptr<MemoryKeychain> keychain;
    QString storePath;
    std::unique_ptr<CryptStore> store;
    std::unique_ptr<HelpManager> manager;
    QSet<QString> routed;
    // The machine's own networks: the LAN of the runner output's gateway.
    std::vector<routerules::Ipv4Net> machineNetworks{{0xC0000200u, 24}}; // 192.0.2.0/24
    int keyPairRequests = 0;

    QObject observer;
    // Entries add up over the whole test, even when makeManager() replaces the manager.
    QList<VPNStatus> statuses;
    QStringList failures;
    int broadcasts = 0;
};
