/*
 * Builds the gallery's content pages as a list of names and functions, which the page table turns
 * into stage builders. Each function first points the process at the demo service, then loads data
 * where a page needs it beforehand, shows its page or widget and waits for the answers. The waits
 * run a nested event loop, because service, requests and drawing all depend on events being
 * handled. Without VELTO_GALLERY_SERVICE the service step does nothing and the pages use whatever
 * settings are in force.
 */
#include "ContentGalleryPages.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>

#include "DeploymentSettings.h"
#include "DomainManager.h"
#include "FeedbackVC.h"
#include "InviteLogVC.h"
#include "InviteVC.h"
#include "LinkManager.h"
#include "LoginManager.h"
#include "MessageManager.h"
#include "MessageVC.h"
#include "MsgBackView.h"
#include "NoticeVC.h"
#include "QAVC.h"
#include "RemoteConfigManager.h"
#include "RuleVC.h"
#include "ServiceVC.h"
#include "ShareVC.h"
#include "URLView.h"
#include "XWFeedBackVC.h"
#include "ZKDownload.h"
#include "ZKFeedBackVC.h"
#include "ZKMessageVC.h"
#include "WebVC.h"

#ifdef VELTO_GALLERY_SERVICE
#include "DemoContent.h"
#include "DemoStartup.h"
#include "FakeService.h"
#endif

namespace {

// Runs an event loop for the given time. A plain sleep would stop the timers, network replies and
// painting that the pages are waiting for.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The development service's demo content, served for the run of the gallery.
void useDemoService()
{
#ifdef VELTO_GALLERY_SERVICE
    // One service lasts for the whole run. Its content is installed before it starts, so even the
    // first request finds it.
    static std::unique_ptr<FakeService> service;
    if (!service) {
        service = std::make_unique<FakeService>();
        installDemoStartup(*service);
        installDemoContent(*service);
        service->start();
    }
    // Repeated for each page although the service is kept, because other gallery pages clear or
    // replace these shared settings when they finish.
    nlohmann::json settings = service->clientSettings();
    settings["web_hosts"] = {"127.0.0.1"};
    DeploymentSettings::shared().setValues(settings);
    // Done after the new settings are in place, so that nothing kept from an earlier page's
    // settings is carried over.
    DomainManager::shared().resetForTesting();
    MyConfig config;
    // The fields contain the service's base address, so the service has to be running by now. Text
    // that is not valid JSON makes parse throw.
    nlohmann::json fields = nlohmann::json::parse(demoContentConfigFields(service->baseUrl().toStdString()));
    VQMap reader = VQMap::reader(fields);
    config.mapping(reader);
    // Set after the mapping, so it replaces any website the demo fields contain.
    config.official_website = QStringLiteral("https://www.example.com/velto");
    RemoteConfigManager::shared().setModelForTesting(config);
#endif
}

// Waits until the page's requests (and pictures) have been answered.
void settle(int ms = 1500)
{
    // The time is fixed; requests are not tracked. A page that needs longer for its answers has to
    // pass a larger value.
    wait(ms);
}

// Returns only after the default wait, so a builder can go on to click or read items that the
// answers have filled in.
void present(BaseVC *page)
{
    page->show(false, true);
    settle();
}

} // namespace

std::vector<ContentGalleryPage> contentGalleryPages()
{
    return {
        {QStringLiteral("content-qa"), [](QWidget *) { useDemoService(); present(new QAVC); }},
        {QStringLiteral("content-feedback"),
         [](QWidget *) {
             useDemoService();
             present(new XWFeedBackVC);
         }},
        {QStringLiteral("content-service-contact"), [](QWidget *) { useDemoService(); present(new ServiceVC); }},
        {QStringLiteral("content-service-help"),
         [](QWidget *) {
             useDemoService();
             auto *page = new ServiceVC;
             present(page);
             page->onClickLeft();
             // The help items may be missing, for instance when no service is built in. The check
             // keeps first() from being called on an empty list.
             if (!page->helpItems().isEmpty())
                 page->helpItems().first()->onClick();
             settle(300);
         }},
        {QStringLiteral("content-service-feedback"),
         [](QWidget *) {
             useDemoService();
             auto *page = new ServiceVC;
             present(page);
             page->onClickMid();
         }},
        {QStringLiteral("content-messages"),
         [](QWidget *) {
             useDemoService();
             // The messages are fetched and given 800 ms before the page exists, so it can open on
             // a filled manager.
             MessageManager::shared().fetch();
             settle(800);
             present(new MessageVC);
         }},
        {QStringLiteral("content-message-table"),
         [](QWidget *host) {
             useDemoService();
             MessageManager::shared().fetch();
             auto *table = new MsgBackView(host);
             table->setGeometry(0, 22, 540, 388);
             table->show();
             // One wait covers both the fetch started above and the drawing of the table.
             settle();
         }},
        {QStringLiteral("content-banner-links"),
         [](QWidget *host) {
             useDemoService();
             LinkManager::shared().fetch();
             auto *links = new URLView(host);
             links->setGeometry(20, 22, 500, 360);
             links->show();
             settle();
         }},
        {QStringLiteral("content-invite-log"), [](QWidget *) { useDemoService(); present(new InviteLogVC); }},
        {QStringLiteral("content-rule"), [](QWidget *) { useDemoService(); present(new RuleVC); }},
        {QStringLiteral("content-picture-feedback"), [](QWidget *) { useDemoService(); present(new ZKFeedBackVC); }},
        {QStringLiteral("content-feedback-page"), [](QWidget *) { useDemoService(); present(new FeedbackVC); }},
        {QStringLiteral("content-notice"), [](QWidget *) { useDemoService(); present(new NoticeVC); }},
        {QStringLiteral("content-message-page"),
         [](QWidget *) {
             useDemoService();
             present(new ZKMessageVC);
         }},
        {QStringLiteral("content-invite"),
         [](QWidget *) {
             useDemoService();
             // A changed copy is written back, so the user's other fields are kept.
             UserInfoModel user = LoginManager::shared().userModel();
             user.invite_code = QStringLiteral("VELTO2026");
             LoginManager::shared().setUserModel(user);
             present(new ZKInviteVC);
         }},
        {QStringLiteral("content-invite-small"),
         [](QWidget *) {
             useDemoService();
             UserInfoModel user = LoginManager::shared().userModel();
             user.invite_code = QStringLiteral("VELTO2026");
             LoginManager::shared().setUserModel(user);
             present(new InviteVC);
         }},
        {QStringLiteral("content-share"), [](QWidget *) { useDemoService(); present(new QuestionVC); }},
        {QStringLiteral("content-download"), [](QWidget *) { useDemoService(); present(new ZKDownload); }},
    };
}
