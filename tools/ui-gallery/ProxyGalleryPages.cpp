#include "ProxyGalleryPages.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "AdvPreferencesWindowController.h"
#include "GalleryPages.h"
#include "ImportConfirmDialog.h"
#include "InterfaceTranslator.h"
#include "Keychain.h"
#include "KeyringQuitDialog.h"
#include "ProxyMenuActions.h"
#include "PreferencesWindowController.h"
#include "ProxyPreferencesController.h"
#include "ProxySettings.h"
#include "ServerProfileManager.h"
#include "Subscribe.h"
#include "StatusItemView.h"
#include "SubscribePreferenceWindowController.h"
#include "TRQQRCodeWindowController.h"
#include "UserRulesController.h"

namespace {

ServerProfile sample(const QString &host, const QString &remark, const QString &group = QString())
{
    ServerProfile p;
    p.serverHost = host;
    p.serverPort = 8388;
    p.password = QStringLiteral("sample-password");
    p.method = QStringLiteral("aes-256-gcm");
    p.remark = remark;
    p.ssrGroup = group;
    return p;
}

// Sample data in a throw-away home, so the gallery never reads the user's.
void sampleData()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/.local/state")).toUtf8());
    ProxySettings::setFileForTesting(home.path() + QStringLiteral("/proxy.conf"));
    ServerProfileManager::shared().profiles = {sample(QStringLiteral("tokyo.example.net"), QStringLiteral("东京 01")),
                                               sample(QStringLiteral("203.0.113.7"), QString(), QStringLiteral("订阅 A"))};
    if (SubscribeManager::shared().subscribes.isEmpty())
        SubscribeManager::shared().subscribes << Subscribe::create(QStringLiteral("https://feed.example.net/s/abc"),
                                                                   QStringLiteral("订阅 A"), QStringLiteral("t0ken"), -1);
}

// A keyring that is not there: every call fails.
class NoKeyring : public KeychainBackend
{
public:
    Result read(const QString &, const QString &) override { return refused(); }
    Result write(const QString &, const QString &, const QByteArray &) override { return refused(); }
    Result remove(const QString &, const QString &) override { return refused(); }

private:
    static Result refused()
    {
        Result r{Status::Error, {}, 0, QStringLiteral("no keyring")};
        r.cause = Result::Cause::noKeyring;
        return r;
    }
};

// The profile window after a start without a keyring: the profiles are
// there and ask for their passwords.
QWidget *serversWithoutKeyring()
{
    Keychain::setBackend(std::make_shared<NoKeyring>());
    ServerProfileManager::shared().save();
    ServerProfileManager::resetForTesting();
    ServerProfileManager::shared();
    return new PreferencesWindowController;
}

QWidget *aboutPanel()
{
    static ProxyMenuActions *menu = new ProxyMenuActions;
    menu->showAbout();
    menu->aboutPanel->setAttribute(Qt::WA_DeleteOnClose, false);
    return menu->aboutPanel.data();
}

const std::map<QString, std::function<QWidget *()>> &pages()
{
    static const std::map<QString, std::function<QWidget *()>> map = {
        {QStringLiteral("proxy-servers"), [] { return new PreferencesWindowController; }},
        {QStringLiteral("proxy-servers-no-keyring"), serversWithoutKeyring},
        {QStringLiteral("proxy-about"), aboutPanel},
        // Quitting with passwords on their way to the keyring: 188 of 800 written.
        {QStringLiteral("proxy-keyring-quit"), [] {
             auto *w = new KeyringQuitDialog(800);
             w->setLeft(612);
             return w;
         }},
        {QStringLiteral("proxy-subscriptions"), [] {
             auto *w = new SubscribePreferenceWindowController;
             w->bindSubscribe(0);
             return w;
         }},
        {QStringLiteral("proxy-network-services"), [] { return new ProxyPreferencesController; }},
        {QStringLiteral("proxy-user-rules"), [] { return new UserRulesController; }},
        {QStringLiteral("proxy-qr"), [] {
             auto *w = new TRQQRCodeWindowController;
             const ServerProfile &p = ServerProfileManager::shared().profiles.first();
             w->setQrCode(p.shareText());
             w->setTitleText(p.displayTitle());
             return w;
         }},
        {QStringLiteral("proxy-advanced"), [] { return new AdvPreferencesWindowController; }},
        {QStringLiteral("proxy-http"), [] { return new HTTPPreferencesWindowController; }},
        {QStringLiteral("proxy-speed"), [] {
             auto *view = new StatusItemView;
             view->setShowSpeed(true);
             view->showRates(1536.0f, 2.5f * 1048576.0f);
             return static_cast<QWidget *>(view);
         }},
        {QStringLiteral("proxy-import"), [] {
             const auto &profiles = ServerProfileManager::shared().profiles;
             return new ImportConfirmDialog({QStringLiteral("qrcode"), {profiles.at(0)}, {profiles.at(1)}});
         }},
        // A feed's servers: the feed address says where they come from.
        {QStringLiteral("proxy-import-feed"), [] {
             const auto &profiles = ServerProfileManager::shared().profiles;
             return new ImportConfirmDialog({SubscribeManager::shared().subscribes.first()->subscribeFeed,
                                             {profiles.at(0)}, {profiles.at(1)}});
         }},
    };
    return map;
}

} // namespace

QStringList proxyGalleryPageNames()
{
    QStringList names;
    for (const auto &[name, open] : pages())
        names << name;
    return names;
}

int renderProxyPage(const QString &name, const QString &language, const QString &output,
                    const std::function<void(QWidget *)> &inspect)
{
    const auto it = pages().find(name);
    if (it == pages().end())
        return -1;
    InterfaceTranslator::shared().setLanguage(galleryLanguage(language).value_or(InterfaceLanguage::zhHans));
    sampleData();
    std::unique_ptr<QWidget> window(it->second());
    window->show();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    const QImage image = window->grab().toImage();
    if (inspect)
        inspect(window.get());
    if (!image.save(output)) {
        std::fprintf(stderr, "ui-gallery: cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("ui-gallery: wrote %s (%dx%d)\n", qPrintable(output), image.width(), image.height());
    return 0;
}
