// The account pages in the gallery, each in a state that shows its texts.
// They run over a throwaway store (nothing of the user's own is read or
// written) and a local address that accepts requests and never answers, so
// pages that ask the service at once stay as they are drawn.

#include "GalleryPages.h"

#include "AccountLinks.h"
#include "AccountVerifyVC.h"
#include "CaptchaVC.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "ConfigManager.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DeploymentSettings.h"
#include "FlatButton.h"
#include "ForgetPasswordVC.h"
#include "LayerView.h"
#include "LoginController.h"
#include "LoginManager.h"
#include "Localized.h"
#include "MyBackView.h"
#include "MyVC.h"
#include "MyView.h"
#include "RegVC.h"
#include "RemoteConfigManager.h"
#include "ServerLogVC.h"
#include "UpdatePswVC.h"
#include "UserDefaults.h"
#include "UserManager.h"
#include "ZKAccountInfo.h"
#include "ZKBindVC.h"
#include "ZKProfileVC.h"
#include "ZKQRVC.h"
#include "ZKRegVC.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace {

// Accepts connections and keeps them open without a word.
class SilentServer : public QTcpServer
{
public:
    // Listening without a port number lets the system pick a free one, which openSession reads
    // back with serverPort(). Nothing here takes the pending connections, so no request is read or
    // answered.
    SilentServer() { listen(QHostAddress::LocalHost); }
};

// Holds what one page's managers stand on. Members are destroyed in reverse order of declaration,
// so the managers go before the store they were built over, and the store goes before its
// directory is removed. Keep that order when adding a member.
struct Session
{
    QTemporaryDir dir;
    std::unique_ptr<CryptStore> store;
    std::unique_ptr<LoginManager> manager;
    std::unique_ptr<UserManager> users;
};

// A session over a throwaway store, signed in when asked.
std::shared_ptr<Session> openSession(bool signedIn)
{
    // Static, so one server and one port serve all sessions of the run. It starts with the first
    // session.
    static SilentServer server;
    // The address can only be built once the server is listening. It is plain http, hence the
    // second setting.
    DeploymentSettings::shared().setValues(
        {{"api_bases", {QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()).toStdString()}},
         {"allow_plain_http", true}});
    auto session = std::make_shared<Session>();
    session->store = std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(),
                                                  UserDefaults::atPath(session->dir.path() + QStringLiteral("/s.json")),
                                                  true, QStringLiteral("com.velto.gallery"));
    session->store->declareSecretKey(QStringLiteral("LoginModel"));
    session->store->declareSecretKey(QStringLiteral("userInfo"));
    // The records are written before the managers are created over the store, so they are there
    // whenever a manager reads them, at construction or later.
    if (signedIn) {
        LoginModel model;
        model.member_id = QStringLiteral("10001");
        model.phone = QStringLiteral("13800138000");
        model.token = QStringLiteral("gallery");
        session->store->setObject(model, QStringLiteral("LoginModel"));
        UserInfoModel user;
        // Counted from the present moment, 30 × 86400 + 5 × 3600 = 2610000 seconds ahead. The five
        // spare hours keep the whole days left at 30 while the page is being built and drawn.
        user.server_expire_time = QString::number(QDateTime::currentSecsSinceEpoch() + 30 * 86400 + 5 * 3600);
        user.invite_code = QStringLiteral("VX10001");
        user.lefttime_stamp = QStringLiteral("864000");
        user.vip_lefttime_stamp = QStringLiteral("273900");
        session->store->setObject(user, QStringLiteral("userKey"));
    }
    session->manager = std::make_unique<LoginManager>(*session->store);
    // The shared pointer only borrows the manager; the session keeps owning it. The session must
    // therefore outlive every use of the shared managers, and closeSession clears the pointer
    // before the manager goes.
    LoginManager::setShared(session->manager.get());
    session->users = std::make_unique<UserManager>(*session->store);
    UserManager::setShared(session->users.get());
    // This goes through the UserManager, so it has to wait until that exists. Phone and id repeat
    // those of the login model above, so both managers describe the same account.
    if (signedIn) {
        UserInfo info;
        info.phone = QStringLiteral("13800138000");
        info.uid = 10001;
        session->users->setUserInfo(info);
    }
    return session;
}

// Takes down what openSession set up. The shared pointers are cleared first, so nobody can reach a
// manager that is about to be destroyed, and the managers go before the store they refer to. The
// store and its directory last until the final shared_ptr to the session is released.
void closeSession(const std::shared_ptr<Session> &session)
{
    UserManager::setShared(nullptr);
    LoginManager::setShared(nullptr);
    session->users.reset();
    session->manager.reset();
    // Drops the silent server's address, so a page rendered later does not send its requests
    // there.
    DeploymentSettings::shared().setValues({});
}

// Wraps a page's build function so that it runs inside a session. Nothing is opened when the page
// table is made; the session starts when renderPage calls the returned builder. It ends in the
// stage's cleanup, whose closure holds the shared_ptr that keeps the store and managers alive
// while the picture is taken.
GalleryBuilder withSession(bool signedIn, std::function<void(GalleryStage &)> build)
{
    return [signedIn, build](GalleryStage &stage) {
        auto session = openSession(signedIn);
        build(stage);
        // The capture is made after build has run, so previous is whatever cleanup the page itself
        // left, or empty if it left none. The page's cleanup runs first, while the managers still
        // exist, and the session closes after it.
        stage.cleanup = [session, previous = stage.cleanup] {
            if (previous)
                previous();
            closeSession(session);
        };
    };
}

// Only shows the page and does not wait. The page is not deleted here: renderPage dismisses the
// presented pages once the picture is taken.
template <typename P>
void present(P *page)
{
    page->show(false, true);
}

} // namespace

// The keys are the names given to renderPage. They must differ from those of the other tables,
// because builders() merges this map in and a name already there keeps its earlier builder.
std::map<QString, GalleryBuilder> accountGalleryPages()
{
    return {
        {QStringLiteral("account-sign-in"), withSession(false, [](GalleryStage &) {
             auto *page = new LoginController;
             present(page);
             // The texts are put in after the page is shown, so that setting the page up cannot
             // overwrite them.
             page->accountNumTF()->setText(QStringLiteral("138 0013 8000"));
             page->tipsLab()->setText(Localized::string("Login failure"));
         })},
        {QStringLiteral("account-verify"), withSession(false, [](GalleryStage &) {
             auto *page = new AccountVerifyVC;
             present(page);
             page->tipsLab()->setText(Localized::string("inconsistent_password"));
         })},
        {QStringLiteral("account-verify-retrieve"), withSession(false, [](GalleryStage &) {
             auto *page = new AccountVerifyVC;
             // Title and source type are assigned before the page is shown, so its first display
             // already uses them.
             page->pageTitle = Localized::string("retrieve");
             page->sourceType = AccountVerifySourceType::retrieve;
             present(page);
         })},
        {QStringLiteral("account-code"), withSession(false, [](GalleryStage &) {
             auto *page = new CaptchaVC;
             // The page gets its registration details before it is shown; the typed digits and the
             // error text follow afterwards.
             page->registerInfo = RegisterInfo{QStringLiteral("13900139000"), QStringLiteral("x")};
             present(page);
             page->verifCodeTF()->setText(QStringLiteral("1 2 3 4"));
             page->tipsLab()->setText(Localized::text("CaptchaVC", "验证码错误"));
         })},
        {QStringLiteral("account-password"), withSession(true, [](GalleryStage &) {
             auto *page = new UpdatePswVC;
             present(page);
             page->tipsLab()->setText(Localized::string("inconsistent_password"));
         })},
        {QStringLiteral("account-panel"), withSession(false, [](GalleryStage &stage) {
             (new MyView(stage.host))->show();
         })},
        {QStringLiteral("account-panel-signed-in"), withSession(true, [](GalleryStage &stage) {
             // The factory makes no page; it is only registered. Both it and the config below are
             // shared by the whole process, so the cleanup empties them again.
             AccountLinks::setFactory(AccountLinks::Page::Feedback, [] { return nullptr; });
             ConfigModel config;
             config.is_Check = 0;
             ConfigManager::shared().setConfig(config);
             (new MyView(stage.host))->show();
             // Plain assignment is enough here: withSession picks this function up afterwards and
             // runs it before closing the session.
             stage.cleanup = [] {
                 AccountLinks::setFactory(AccountLinks::Page::Feedback, {});
                 ConfigManager::shared().setConfig(std::nullopt);
             };
         })},
        {QStringLiteral("account-qr"), withSession(false, [](GalleryStage &) { present(new ZKQRVC); })},
        {QStringLiteral("account-register-apps"), withSession(false, [](GalleryStage &) {
             MyConfig config;
             config.official_website = QStringLiteral("https://www.velto.example");
             RemoteConfigManager::shared().setModelForTesting(config);
             present(new ZKRegVC);
         })},
        {QStringLiteral("account-reset"), withSession(false, [](GalleryStage &) { present(new ForgetPasswordVC); })},
        {QStringLiteral("account-register"), withSession(false, [](GalleryStage &) { present(new RegVC); })},
        {QStringLiteral("account-info"), withSession(true, [](GalleryStage &) { present(new ZKAccountInfo); })},
        {QStringLiteral("account-bind-phone"), withSession(true, [](GalleryStage &) { present(new ZKBindVC); })},
        {QStringLiteral("account-page"), withSession(true, [](GalleryStage &) {
             MyConfig config;
             config.sign_rule_tip = QStringLiteral("每日签到送1小时");
             RemoteConfigManager::shared().setModelForTesting(config);
             present(new MyVC);
         })},
        {QStringLiteral("account-records"), withSession(true, [](GalleryStage &) {
             auto *page = new ServerLogVC;
             present(page);
             std::vector<ServerLogModel> list;
             const char *types[] = {"1", "2", "5", "6", "7", "8", "9", "3"};
             const char *times[] = {"2592000", "-7200", "86400", "86400", "604800", "3600", "43200", "600"};
             // Twelve rows are drawn from eight pairs, so rows 8 to 11 repeat the first four. Row
             // 9, for example, has type "2", time "-7200" and the date 2026-01-19. Both arrays
             // must keep the same length, and the 8 must follow it.
             for (int i = 0; i < 12; ++i)
                 list.push_back({QString::fromLatin1(types[i % 8]), QString::fromLatin1(times[i % 8]),
                                 QStringLiteral("2026-01-1%1 10:20:30").arg(i % 10)});
             // Set by hand after showing, since the page's own request gets no answer from the
             // silent server.
             page->setDataList(list);
         })},
        {QStringLiteral("account-tab"), withSession(true, [](GalleryStage &stage) {
             // The website address the development service configures.
             MyConfig config = RemoteConfigManager::shared().model();
             // The config is a copy of the model in force with this one field replaced, so its
             // other fields stay as they were.
             config.official_website = QStringLiteral("https://www.example.com/velto");
             RemoteConfigManager::shared().setModelForTesting(config);
             auto *view = new MyBackView(stage.host);
             view->move(82, 0);
             view->show();
         })},
        {QStringLiteral("account-profile"), withSession(true, [](GalleryStage &stage) {
             // This page stands in a frame of its own, larger than the gallery's host, so the
             // frame is named as the grab target. It has no parent, which is why the cleanup has
             // to delete it; the panel was given the frame as its parent.
             auto *frame = new LayerView;
             frame->setLayerBackgroundColor(Qt::black);
             frame->resize(800, 500);
             auto *panel = new ZKProfileVC(frame);
             panel->show();
             frame->show();
             stage.grabTarget = frame;
             stage.cleanup = [frame] { delete frame; };
         })},
    };
}
