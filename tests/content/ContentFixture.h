#pragma once

#include <gtest/gtest.h>

#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>

#include <atomic>
#include <memory>
#include <thread>

#include "BaseVC.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DemoContent.h"
#include "DeploymentSettings.h"
#include "DomainManager.h"
#include "FakeService.h"
#include "HUD.h"
#include "ImageCache.h"
#include "ContentNetwork.h"
#include "LinkManager.h"
#include "LoginGuard.h"
#include "MessageManager.h"
#include "PresentationHost.h"
#include "RemoteConfigManager.h"
#include "SpotLightManager.h"
#include "Store.h"
#include "TestEnv.h"
#include "UrlOpener.h"
#include "UserDefaults.h"
#include "VQNetWork.h"
#include "base/ManualTimeSource.h"

namespace contenttest {

// A folder of its own under the scratch folder.
inline QString freshDir(const QString &prefix)
{
    const QString dir = testenv::scratchDir() + QLatin1Char('/') + prefix + QLatin1Char('-') +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir;
}

// A store kept in one file: a second store over it stands for the next start.
struct StoreFile
{
    QString path = freshDir(QStringLiteral("store")) + QStringLiteral("/suite.json");
    std::unique_ptr<CryptStore> open() const
    {
        return std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(), UserDefaults::atPath(path), false,
                                            QStringLiteral("com.velto.content.test"));
    }
};

inline QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = freshDir(QStringLiteral("files")) + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The bytes of a real PNG picture of the given side.
QByteArray pngBytes(int side = 8);

// The bytes of a square picture of one colour in format ("PNG", "JPEG",
// "BMP", "WEBP": any format Qt writes).
QByteArray pictureBytes(const QColor &colour, int side = 8, const char *format = "PNG");

// Whether widget, drawn, shows colour somewhere (each channel within 60).
bool shows(QWidget *widget, const QColor &colour);

// A FIFO made at path, and a thread that counts who opens it for reading:
// opening its writing end without blocking succeeds only while a reader has
// it open (and lets a reader waiting in open() go at once).
class WatchedFifo
{
public:
    explicit WatchedFifo(const QString &path);
    ~WatchedFifo() { stop(); }
    WatchedFifo(const WatchedFifo &) = delete;
    WatchedFifo &operator=(const WatchedFifo &) = delete;
    bool made() const { return m_made; }
    // Ends the watch; how many times a reader had the FIFO open.
    int stop();

private:
    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_opened{0};
    std::thread m_watch;
};

// The development service's content on loopback with the client pointed at
// it, a bare main window as the host of pages and HUDs, and the addresses
// handed to the desktop recorded instead of opened.
class ContentFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        static FakeService::Keys keys = FakeService::generateKeys();
        // Each case starts as a fresh install: no message seen, no links
        // fetched, the spotlight still to show, whatever an earlier case did.
        Store::shared().cryptStore().removeAll();
        MessageManager::shared().setModel(MessageListModel());
        MessageManager::shared().maxNum = 0;
        LinkManager::shared().setModel(LinkModel());
        SpotLightManager::shared().needShow = true;
        // No picture kept from an earlier case (whose service may have had
        // this case's port), in memory or on disk.
        ImageCache::shared().clearMemoryForTesting();
        if (QAbstractNetworkCache *disk = contentNetwork().cache())
            disk->clear();
        service = std::make_unique<FakeService>(keys);
        installDemoContent(*service);
        ASSERT_TRUE(service->start());
        nlohmann::json settings = service->clientSettings();
        settings["web_hosts"] = {"127.0.0.1"};
        DeploymentSettings::shared().setValues(settings);
        DomainManager::shared().resetForTesting();
        mainView = new QWidget;
        mainView->resize(540, 410);
        mainView->show();
        PresentationHost::setMainView(mainView);
        PresentationHost::setWindowContentView(mainView);
        UrlOpener::setOpenerForTesting([this](const QUrl &url) {
            opened << url;
            return true;
        });
        RemoteConfigManager::shared().setModelForTesting(MyConfig());
        RemoteConfigManager::shared().setAdModel({});
    }
    void TearDown() override
    {
        for (BaseVC *page : BaseVC::presentedPages())
            page->dismiss(false);
        delete mainView.data();
        PresentationHost::reset();
        UrlOpener::setOpenerForTesting(nullptr);
        TimeSource::setCurrent(nullptr);
        settle();
        // The calls and pictures the case started end here, against its own
        // service: a late reply (or a call a reply makes) would otherwise
        // land in the next case, with the next case's service and pages.
        // Once the service is gone, what still waits for it fails at once.
        finishCalls(5000);
        service->stop();
        EXPECT_TRUE(finishCalls(20000)) << "calls still waiting after the service stopped";
        settle();
    }

    static bool finishCalls(int ms)
    {
        return testenv::waitUntil(
            [] { return VQNetWork::shared().callsInFlight() == 0 && ImageCache::shared().loadsUnderWay() == 0; }, ms);
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    bool waitFor(const std::function<bool()> &pred, int ms = 10000) { return testenv::waitUntil(pred, ms); }
    size_t count(const std::string &path) const { return service->requests(path).size(); }
    // The text of the HUD now shown in container (empty when none).
    static QString hudText(QWidget *container)
    {
        for (HUD *hud : container->findChildren<HUD *>())
            if (hud->isShowing())
                return hud->message();
        return QString();
    }
    template <typename P>
    P *present(P *page)
    {
        page->show(false, true);
        settle();
        return page;
    }

    std::unique_ptr<FakeService> service;
    QPointer<QWidget> mainView;
    QList<QUrl> opened;
};

} // namespace contenttest
