/*
 * Drives the connect page against a fake service and checks what the page shows, requests and
 * stores. The fixture puts a keyring in memory, a store in a scratch directory, a settable
 * reachability and a settable clock behind the process-wide objects the page uses, and takes them
 * away again afterwards. A test usually signs in, opens the view and waits for the routes to
 * settle. It steers the page through the fixture's members: the service handler reads the routes
 * and the optional replies at each request, and counts what was asked.
 */
#include "GuiFixture.h"
#include "RenderProbe.h"

#include "ActionItemView.h"
#include "AlertVC.h"
#include "Colors.h"
#include "ConfigManager.h"
#include "CryptStore.h"
#include "DefaultCrypt.h"
#include "DeploymentSettings.h"
#include "DomainManager.h"
#include "FakeService.h"
#include "FlatTitleButtonCell.h"
#include "HUD.h"
#include "Keychain.h"
#include "Localized.h"
#include "LoginController.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "Popover.h"
#include "Reachability.h"
#include "ReachabilityManager.h"
#include "ServiceManager.h"
#include "TextFieldVC.h"
#include "TrackingButton.h"
#include "UserDefaults.h"
#include "UserManager.h"
#include "VPNAnimationView.h"
#include "VPNRouteListVC.h"
#include "VPNView.h"
#include "ViewAnimations.h"

#include <QAbstractAnimation>
#include <QPainter>
#include <cmath>

#include <QLabel>
#include <QUuid>

namespace {

// A keyring in memory for the whole program.
class MemoryKeychain : public KeychainBackend
{
public:
    Result read(const QString &service, const QString &key) override
    {
        // Service and key are joined with a slash into one map key. An item that was never written
        // gives NotFound, which is a different answer from an empty item with Ok.
        const auto it = m_items.constFind(service + QLatin1Char('/') + key);
        return it == m_items.constEnd() ? Result{Status::NotFound, {}, 0, {}} : Result{Status::Ok, *it, 0, {}};
    }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        m_items.insert(service + QLatin1Char('/') + key, data);
        return {Status::Ok, {}, 0, {}};
    }
    Result remove(const QString &service, const QString &key) override
    {
        m_items.remove(service + QLatin1Char('/') + key);
        return {Status::Ok, {}, 0, {}};
    }

private:
    QHash<QString, QByteArray> m_items;
};

// A monitor whose answer the test sets.
class FakeReachability : public Reachability
{
public:
    FakeReachability() : Reachability(QStringLiteral("test")) {}
    Connection connection() const override { return m_connection; }
    // The state is stored before the signal, so a listener that asks connection() sees the new
    // value. The signal goes out even when the value is the same as before, and the expiry test
    // relies on that.
    void set(Connection c)
    {
        m_connection = c;
        emit reachabilityChanged(this);
    }

private:
    Connection m_connection = Connection::wifi;
};

VPNRouteItemModel route(qint64 id, const QString &name, const QString &flag = QStringLiteral("hk"))
{
    VPNRouteItemModel r;
    r.id = id;
    r.name = name;
    r.flag_name = flag;
    r.ip = QStringLiteral("192.0.2.%1").arg(id);
    return r;
}

nlohmann::json routeJson(const VPNRouteItemModel &r)
{
    return {{"id", r.id}, {"name", r.name.toStdString()}, {"flag_name", r.flag_name.toStdString()},
            {"ip", r.ip.toStdString()}, {"desc", ""}, {"vip_state", false}};
}

// The fixed present of all tests, in seconds. It stays below 2147483647, so it and the offsets
// added to it fit the qint32 time of the route data.
constexpr qint64 kNow = 1'900'000'000;

class ConnectViewGui : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        // The keys are generated once and shared by all tests of the program, while each test gets
        // a service of its own.
        static FakeService::Keys keys = FakeService::generateKeys();
        service = std::make_unique<FakeService>(keys);
        ASSERT_TRUE(service->start());
        DeploymentSettings::shared().setValues(service->clientSettings());
        DomainManager::shared().resetForTesting();
        Keychain::setBackend(std::make_shared<MemoryKeychain>());
        // A fresh directory for each test, so no stored user, route id or cached route data leaks
        // from one test into the next.
        storeDir = testenv::scratchDir() + QStringLiteral("/connect-view-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        store = std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(),
                                             UserDefaults::atPath(storeDir + QStringLiteral("/suite.json")), true,
                                             QStringLiteral("com.velto.test.connect"));
        users = std::make_unique<UserManager>(*store);
        // Both this clock and the view's read the member at each call, so a test moves time for
        // the two together by assigning now.
        users->setClockForTesting([this] { return double(now); });
        UserManager::setShared(users.get());
        // Stored before the manager is reset onto this store. Tests that click connect without
        // touching accept count on the terms being out of the way and expect the sign-in page.
        store->setBool(true, ServiceManager::ServiceManagerKey);
        ServiceManager::resetShared(store.get());
        VPNView::setWallClock([this] { return now; });
        // This pinger gives no answer and sends nothing, so the list works without probing the
        // documentation addresses of the routes.
        VPNRouteListVC::setPinger([](const QString &, double, QObject *, VPNRouteListVC::Answer) {});
        reachability = std::make_shared<FakeReachability>();
        ReachabilityManager::shared().setReachability(reachability);
        ConfigManager::shared().setConfig(std::nullopt);
        routes = {route(1, QStringLiteral("HK 1")), route(2, QStringLiteral("JP"), QStringLiteral("jp")),
                  route(3, QStringLiteral("HK 3"))};
        // One path serves three requests: a POST asks for the route list, a request with an id for
        // that route's data, and the remaining ones for the user record. The order of the checks
        // tells them apart.
        service->route("mac/Index/Index", [this](const FakeService::Request &r) {
            if (r.method == "POST") {
                ++listRequests;
                if (listReply)
                    return *listReply;
                // Built anew for each request, so a test may change routes between two openings of
                // the page.
                nlohmann::json list = nlohmann::json::array();
                for (const auto &x : routes)
                    list.push_back(routeJson(x));
                return FakeService::Reply::ok({{"route_list", list}});
            }
            if (r.params.contains(QStringLiteral("id"))) {
                // Noted before the override is looked at, so refused requests are counted too.
                infoRequests.push_back(r.params.value(QStringLiteral("id")).toLongLong());
                if (infoReply)
                    return *infoReply;
                // The data is good for 60 seconds from kNow, which lets the cache test tell it
                // from the data it stored itself.
                return FakeService::Reply::ok({{"allow_ip", "0.0.0.0/0"}, {"ip", "198.51.100.7:51820"},
                                               {"their_public_key", "key"}, {"mask", 24}, {"ts", kNow + 60},
                                               {"sign", "s"}});
            }
            ++userRequests;
            if (userReply)
                return *userReply;
            return FakeService::Reply::ok({{"phone", "13800138000"}, {"uid", 7}, {"expire_time", kNow + 86400},
                                           {"token", ""}});
        });
    }

    void TearDown() override
    {
        // The page goes first, while the objects it uses still exist; deleting a null pointer does
        // nothing if the test already removed it. The shared pointers to users and store are
        // cleared before their owners are reset, since the managers are handed over as plain
        // pointers.
        delete view.data();
        GuiFixture::TearDown();
        ReachabilityManager::shared().setReachability(nullptr);
        ConfigManager::shared().setConfig(std::nullopt);
        VPNRouteListVC::setPinger({});
        VPNView::setWallClock({});
        UserManager::setShared(nullptr);
        ServiceManager::resetShared(nullptr);
        users.reset();
        store.reset();
        service->stop();
        DeploymentSettings::shared().setValues({});
    }

    // Puts a user straight into the manager without asking the service. By default the service
    // time ends a day after kNow. A test that wants an open page to take notice posts
    // kUpdateUserInfo itself.
    void signIn(qint64 expire = kNow + 86400)
    {
        UserInfo user;
        user.phone = QStringLiteral("13800138000");
        user.uid = 7;
        user.token = QStringLiteral("t0ken");
        user.expire_time = expire;
        users->setUserInfo(user);
    }

    // Having any configuration is what matters to these tests: it lifts the route filter and
    // brings the bottom row and the expiry alert.
    void withConfig()
    {
        ConfigModel config;
        config.is_Check = 0;
        ConfigManager::shared().setConfig(config);
    }

    // The view belongs to host and is watched by a QPointer, which turns null on deletion. A test
    // that opens the page again deletes the old view first, or two pages would answer the same
    // notifications.
    VPNView *open()
    {
        view = new VPNView(QRect(0, 0, 540, 410), host);
        view->show();
        return view;
    }

    // Waits until the view has its route's data settled (or the list failed).
    void settleRoutes()
    {
        // Both conditions are needed, as the connect button can be disabled without a load going
        // on. A failed ASSERT leaves only this helper and not the calling test.
        ASSERT_TRUE(testenv::waitUntil([this] { return !view->isLoadRouteIng && view->isConnectEnabled(); }, 10000));
        settle();
    }

    // An empty result means that no message is showing, or that the one showing has no text.
    QString hudText() const
    {
        for (HUD *hud : host->findChildren<HUD *>())
            if (hud->isShowing())
                return hud->message();
        if (view)
            for (HUD *hud : view->findChildren<HUD *>())
                if (hud->isShowing())
                    return hud->message();
        return QString();
    }

    // Looks at the last presented page only. Null therefore means that the top page is of another
    // type or that there is none, not that no such page is open further down.
    template <typename P>
    P *topPage() const
    {
        const QList<BaseVC *> pages = BaseVC::presentedPages();
        return pages.isEmpty() ? nullptr : qobject_cast<P *>(pages.last());
    }

    std::unique_ptr<FakeService> service;
    QString storeDir;
    std::unique_ptr<CryptStore> store;
    std::unique_ptr<UserManager> users;
    std::shared_ptr<FakeReachability> reachability;
    QPointer<VPNView> view;
    qint64 now = kNow;
    std::vector<VPNRouteItemModel> routes;
    // An empty reply stands for the normal answer. One that is set is given to every matching
    // request until the test resets it.
    std::optional<FakeService::Reply> listReply;
    std::optional<FakeService::Reply> infoReply;
    std::optional<FakeService::Reply> userReply;
    // The counters run on through the whole test, so tests compare with an earlier value or clear
    // the list before the step they look at.
    int listRequests = 0;
    int userRequests = 0;
    std::vector<qint64> infoRequests;
};

TEST_F(ConnectViewGui, TheConnectGuardTakesItsStepsInOrder)
{
    enum class Outcome { terms, login, nothing, network };
    // The defaults describe a user who may connect, and each row names only what differs. The rows
    // thus show the order of the checks: the first fails two of them and must end at the terms,
    // and the third is offline but must stay silent because the sender is checked before the
    // network.
    struct Row
    {
        const char *name;
        bool accepted = true;
        bool signedIn = true;
        bool fromItem = true;
        bool online = true;
        bool routeInfo = true;
        bool loading = false;
        Outcome outcome;
    };
    const Row rows[] = {
        {.name = "terms first, even signed out", .accepted = false, .signedIn = false, .outcome = Outcome::terms},
        {.name = "nobody signed in", .signedIn = false, .outcome = Outcome::login},
        {.name = "not the connect button", .fromItem = false, .online = false, .outcome = Outcome::nothing},
        {.name = "offline", .online = false, .outcome = Outcome::network},
        {.name = "ready", .outcome = Outcome::nothing},
        {.name = "route still loading", .routeInfo = false, .loading = true, .outcome = Outcome::login},
        {.name = "route data missing", .routeInfo = false, .outcome = Outcome::login},
    };
    signIn();
    open();
    settleRoutes();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ServiceManager::shared().accept = row.accepted;
        if (row.signedIn)
            signIn();
        else
            users->setUserInfo(std::nullopt);
        reachability->set(row.online ? Reachability::Connection::wifi : Reachability::Connection::unavailable);
        // Set after the reachability change and just before the click, so that the click meets
        // exactly the state the row describes.
        view->currentRouteInfo = row.routeInfo ? std::optional<VPNRouteInfoModel>(VPNRouteInfoModel{}) : std::nullopt;
        view->isLoadRouteIng = row.loading;
        for (HUD *hud : host->findChildren<HUD *>())
            hud->end();

        // The route button stands for any sender other than the connect button.
        view->onoffItemDidClick(row.fromItem ? static_cast<QWidget *>(view->connectActionItem()) : view->routeBtn());
        settle();

        EXPECT_EQ(topPage<TextFieldVC>() != nullptr, row.outcome == Outcome::terms);
        EXPECT_EQ(topPage<LoginController>() != nullptr, row.outcome == Outcome::login);
        const QString hud = hudText();
        switch (row.outcome) {
        case Outcome::network: EXPECT_EQ(hud, Localized::string("please check the network")); break;
        default: EXPECT_TRUE(hud.isEmpty()) << hud.toStdString();
        }
        // Closes what this row opened, so that topPage speaks only of the next row.
        for (BaseVC *page : BaseVC::presentedPages())
            page->dismiss(false);
        settle();
    }
}

TEST_F(ConnectViewGui, RoutesAreFilteredWithoutAConfigurationAndTheRememberedOneIsKeptWhenOffered)
{
    struct Row
    {
        const char *name;
        bool config;
        std::optional<qint64> remembered;
        QStringList rows;
        qint64 current;
    };
    // Id 2 is the JP route: remembered without a configuration it is filtered out, and the choice
    // falls back to the first offered route, id 1. Id 99 is in no list and falls back in the same
    // way.
    const Row rows[] = {
        {"no configuration: hk routes only", false, std::nullopt, {"  HK 1", "  HK 3"}, 1},
        {"remembered and offered", false, 3, {"  HK 1", "  HK 3"}, 3},
        {"remembered but filtered out", false, 2, {"  HK 1", "  HK 3"}, 1},
        {"with a configuration: every route", true, 2, {"  HK 1", "  JP", "  HK 3"}, 2},
        {"remembered and gone", true, 99, {"  HK 1", "  JP", "  HK 3"}, 1},
    };
    signIn();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.config)
            withConfig();
        else
            ConfigManager::shared().setConfig(std::nullopt);
        // Has to be in place before the page opens, because the choice is made when the list
        // arrives.
        users->setRouteId(row.remembered);
        infoRequests.clear();
        open();
        settleRoutes();
        QStringList shown;
        for (TrackingButton *b : view->routeListVC()->itemViews)
            shown << b->text();
        // The row texts carry two leading spaces, and their order is that of the service's list.
        EXPECT_EQ(shown, row.rows);
        ASSERT_TRUE(view->routeListVC()->currentModel);
        EXPECT_EQ(view->routeListVC()->currentModel->id, row.current);
        EXPECT_TRUE(view->routeBtn()->text().endsWith(QLatin1Char('\t')));
        // Exactly one request, for the chosen route: the page does not load the data of the
        // others.
        EXPECT_EQ(infoRequests, std::vector<qint64>{row.current});
        EXPECT_TRUE(view->currentRouteInfo.has_value());
        // The chosen row is the one painted orange.
        EXPECT_EQ(view->routeListVC()->rowFor(row.current)->flatTitleColor(), colorFromHexString("#FF883E", 1));
        delete view.data();
        // Each row starts without cached data.
        store->remove(UserManager::routeDataKey(row.current));
    }
}

TEST_F(ConnectViewGui, RouteDataComesFromTheCacheUntilItsSecondHasPassed)
{
    signIn();
    VPNRouteInfoModel cached;
    cached.endpoint = QStringLiteral("198.51.100.9:51820");
    // Saved for route 1, the one the page picks when nothing is remembered. Cached data serves as
    // long as its time is not below the clock: with both at kNow it is used, and one second later
    // it is fetched again.
    cached.ts = qint32(kNow);
    users->saveRouteInfo(cached, 1);

    open();
    settleRoutes();
    EXPECT_TRUE(infoRequests.empty()); // ts equals now: still good
    ASSERT_TRUE(view->currentRouteInfo);
    EXPECT_EQ(view->currentRouteInfo->endpoint, cached.endpoint);
    delete view.data();

    // The data is looked up on opening, so the page is opened anew after the clock has moved.
    now = kNow + 1;
    open();
    settleRoutes();
    EXPECT_EQ(infoRequests, std::vector<qint64>{1});
    EXPECT_EQ(view->currentRouteInfo->endpoint, QStringLiteral("198.51.100.7:51820"));
    // The fetched data is cached for the next time.
    EXPECT_EQ(users->cachedRouteInfo(1).second->ts, qint32(kNow + 60));

    // A time of 0 is never used.
    VPNRouteInfoModel never;
    users->saveRouteInfo(never, 1);
    delete view.data();
    // Forgets the request of the second opening, so the single entry expected below belongs to the
    // third.
    infoRequests.clear();
    open();
    settleRoutes();
    EXPECT_EQ(infoRequests, std::vector<qint64>{1});
}

// The same code 4003 has two effects. On the list it removes the user and shows the service's
// message; on the route data it opens the sign-in page and leaves the stored user in place.
TEST_F(ConnectViewGui, SignInExpiredOnTheListSignsOutAndOnTheDataOpensTheSignInPage)
{
    signIn();
    listReply = FakeService::Reply::error(4003, "login expired");
    open();
    // A failed list also ends the loading state, so this wait returns without any route data.
    settleRoutes();
    EXPECT_FALSE(users->userInfo().has_value());
    EXPECT_EQ(hudText(), QStringLiteral("login expired"));
    EXPECT_FALSE(view->currentRouteInfo.has_value());
    EXPECT_TRUE(view->routeListVC()->itemViews.isEmpty());
    delete view.data();

    signIn();
    listReply.reset();
    infoReply = FakeService::Reply::error(4003, "login expired");
    open();
    settleRoutes();
    EXPECT_NE(topPage<LoginController>(), nullptr);
    EXPECT_TRUE(users->userInfo().has_value());
    EXPECT_FALSE(view->currentRouteInfo.has_value());
}

TEST_F(ConnectViewGui, AnEmptyListOrAListShapedReplyGivesThePageBack)
{
    signIn();
    // Emptied before the page opens; the list request itself succeeds and only holds no routes.
    routes.clear();
    open();
    settleRoutes();
    EXPECT_EQ(hudText(), Localized::string("no route available"));
    EXPECT_TRUE(view->isConnectEnabled());
    delete view.data();

    // The reply is an array where an object with route_list is expected. The point is that the
    // page still leaves its loading state.
    listReply = FakeService::Reply::ok(nlohmann::json::array({{{"id", 1}}}));
    open();
    settleRoutes();
    EXPECT_TRUE(view->isConnectEnabled());
}

TEST_F(ConnectViewGui, TheExpiredServiceAlertIsRaisedOnEveryExpiryUpdate)
{
    withConfig();
    // An expiry time equal to the clock still counts as running; the alert needs a time below it,
    // as kNow - 1 further down.
    signIn(kNow); // ends this very second: not yet over
    open();
    settleRoutes();
    EXPECT_EQ(topPage<AlertVC>(), nullptr);
    EXPECT_TRUE(view->expireDateText()->text().startsWith(Localized::string("Your service expiration time")));

    signIn(kNow - 1);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(UserManager::kUpdateUserInfo));
    settle();
    AlertVC *alert = topPage<AlertVC>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->items(), QStringList({Localized::string("cancel"), Localized::string("purchase")}));
    // Item 0 is cancel, which closes the alert without leading to the purchase.
    alert->itemDidClick(0);
    settle();
    EXPECT_EQ(topPage<AlertVC>(), nullptr);

    // Every later update raises it again, also while the one raised before
    // is still open: the service's user data, fetched by a click on the
    // refresh button and then twice when the network comes back, says the
    // time is over.
    userReply = FakeService::Reply::ok({{"phone", "13800138000"}, {"uid", 7}, {"expire_time", kNow - 1}, {"token", ""}});
    // Counts the alerts among all open pages, since topPage would see only the last of several
    // stacked ones.
    const auto openAlerts = [] {
        QList<AlertVC *> alerts;
        for (BaseVC *page : BaseVC::presentedPages())
            if (auto *a = qobject_cast<AlertVC *>(page))
                alerts << a;
        return alerts;
    };
    // Uses up the change that the page ignores. Without it the first round of the loop below would
    // fall one request short of the expected count.
    reachability->set(Reachability::Connection::wifi); // the first change after creation only counts
    settle();
    ASSERT_EQ(userRequests, 0);
    QTest::mouseClick(view->refreshBtn(), Qt::LeftButton, {}, view->refreshBtn()->rect().center());
    ASSERT_TRUE(testenv::waitUntil([&] { return openAlerts().size() == 1; }, 10000));
    EXPECT_EQ(userRequests, 1);
    // Only the return to wifi asks the service, so each round adds one request and one alert: two
    // of both after the first round, three after the second.
    for (int update = 2; update <= 3; ++update) {
        SCOPED_TRACE(update);
        reachability->set(Reachability::Connection::unavailable);
        reachability->set(Reachability::Connection::wifi);
        ASSERT_TRUE(testenv::waitUntil([&] { return openAlerts().size() == update; }, 10000));
        EXPECT_EQ(userRequests, update);
    }
    settle();
    EXPECT_EQ(openAlerts().size(), 3) << "raising the alert starts no update of its own";
    // The loop runs over a list made beforehand, so closing an alert does not disturb it.
    for (AlertVC *open : openAlerts())
        open->itemDidClick(0);
    settle();
    EXPECT_TRUE(openAlerts().isEmpty());
    userReply.reset();

    // The service ends the session (code 4003 on the route list): the next
    // user whose time is over is told too.
    listReply = FakeService::Reply::error(4003, "login expired");
    // The refresh asks for the route list as well as the user, and it is the list's 4003 that
    // removes the user.
    view->refreshItemDidClick();
    ASSERT_TRUE(testenv::waitUntil([&] { return !users->userInfo().has_value(); }, 10000));
    settleRoutes();
    // Clears the pages left from the sign-out, so that an alert found below is a new one.
    for (BaseVC *page : BaseVC::presentedPages())
        page->dismiss(false);
    settle();
    listReply.reset();
    signIn(kNow - 1);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(UserManager::kUpdateUserInfo));
    settle();
    EXPECT_NE(topPage<AlertVC>(), nullptr);
}

// The page is opened without a configuration, and the row has to be laid out when one is set
// later, without opening the page again.
TEST_F(ConnectViewGui, AConfigurationThatArrivesLatePlacesTheBottomRow)
{
    signIn();
    open();
    settleRoutes();
    EXPECT_EQ(view->buyActionItem()->size(), QSize(0, 0));
    withConfig();
    settle();
    EXPECT_EQ(view->buyActionItem()->size(), QSize(68, 20));
    const QRect line = view->expireDateText()->geometry();
    EXPECT_GT(line.width(), 0);
    EXPECT_EQ(line.left(), 24);
    // QRect::bottom is the last row inside the rectangle, hence the + 1. In a view 410 high the
    // line must end at 377, which leaves 33 below it.
    EXPECT_EQ(line.bottom() + 1, view->height() - 33);
    const QRect refresh = view->refreshCTView()->geometry();
    EXPECT_EQ(refresh.size(), QSize(16, 16));
    // right() + 1 is the first column after the line, and the 2 is the gap before the refresh
    // button.
    EXPECT_EQ(refresh.left(), line.right() + 1 + 2) << "after the expiry line";
    // One pixel of play, because the centres of an even and an odd height cannot meet exactly.
    EXPECT_LE(qAbs(refresh.center().y() - line.center().y()), 1);
    EXPECT_EQ(view->refreshBtn()->geometry(), QRect(0, 0, 16, 16));
}

TEST_F(ConnectViewGui, AClickOnTheConnectButtonCountsOnlyWhenReleasedOverIt)
{
    // Nobody signs in here, so a click that counts shows itself by the sign-in page.
    open();
    settleRoutes();
    QWidget *item = view->connectActionItem();
    // Pressed on the button, released beside it: no click, so no sign-in page.
    QTest::mousePress(item, Qt::LeftButton, {}, item->rect().center());
    // The point is relative to the item and lies 20 pixels beyond its right edge at half its
    // height.
    QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(item->width() + 20, item->height() / 2));
    settle();
    EXPECT_EQ(topPage<LoginController>(), nullptr);
    // Released over it: the guard runs (nobody signed in: the sign-in page).
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
    settle();
    EXPECT_NE(topPage<LoginController>(), nullptr);
}

namespace {

// The columns of image, left of limit, that hold a pixel of the route title's
// orange: the first and the last, or -1 when there is none.
std::pair<int, int> orangeColumns(const QImage &image, int limit)
{
    // The orange is 255, 136, 62. The limits also let in smoothed edges up to about half mixed
    // with white, near 255, 195, 158, while paler edge pixels and the white ground are left out.
    const QColor orange = colorFromHexString(QStringLiteral("#FF883E"), 1);
    int first = -1;
    int last = -1;
    for (int x = 0; x < qMin(limit, image.width()); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QColor c(image.pixel(x, y));
            if (qAbs(c.red() - orange.red()) < 40 && qAbs(c.green() - orange.green()) < 60 && c.blue() < 160 &&
                c.red() > 180) {
                if (first < 0)
                    first = x;
                last = x;
                // One matching pixel is enough for the column, so the rest of it need not be read.
                break;
            }
        }
    return {first, last};
}

} // namespace

// The route's name is drawn whole inside the button, and the arrow follows it
// at most one tab stop later, whether the name is long or short.
TEST_F(ConnectViewGui, ARouteNameShowsWholeAndCloseBeforeTheArrow)
{
    withConfig();
    signIn();
    for (const QString &name : {QString::fromUtf8("香港 01 · Hong Kong Premium Line"), QStringLiteral("JP")}) {
        SCOPED_TRACE(name.toStdString());
        routes = {route(1, name), route(2, QStringLiteral("HK 3"))};
        // On the first pass there is no view yet and this does nothing. On the second it removes
        // the page that shows the long name.
        delete view.data();
        open();
        settleRoutes();
        FlatButton *button = view->routeBtn();
        EXPECT_EQ(button->text(), name + QLatin1Char('\t'));
        settle();
        EXPECT_GE(button->x(), view->width() / 2) << "the button keeps to its half of the row";
        EXPECT_LE(button->geometry().right(), view->width() - 24);

        // The name alone, drawn in the button's font and colour from a known
        // left edge: its strokes span refWidth columns.
        const QFontMetricsF metrics(button->font());
        // The 20 extra columns leave about 10 on each side of the name, as the text starts at
        // column 10; a stroke that reaches past its advance width is not cut off.
        QImage reference(int(std::ceil(metrics.horizontalAdvance(name))) + 20, button->height(),
                         QImage::Format_RGB32);
        reference.fill(Qt::white);
        {
            QPainter painter(&reference);
            painter.setFont(button->font());
            painter.setPen(colorFromHexString(QStringLiteral("#FF883E"), 1));
            // The point names the baseline, so the ascent puts the top of the text at the top edge
            // of the image.
            painter.drawText(QPointF(10, metrics.ascent()), name);
        }
        const auto [refFirst, refLast] = orangeColumns(reference, reference.width());
        // Without any orange in the reference the comparison of widths below would prove nothing.
        ASSERT_GE(refFirst, 0);

        // In the button: the title left of the arrow, which ends the button.
        const QImage image = renderprobe::render(button);
        // The image may hold more pixels than it covers on the screen, so its size is taken in
        // device-independent units before it is subtracted from the button's width.
        const int arrowLeft = int(button->width() - button->image().deviceIndependentSize().width());
        const auto [first, last] = orangeColumns(image, arrowLeft);
        ASSERT_GE(first, 0);
        EXPECT_GT(first, 0) << "the first glyph begins inside the button, not cut at its left edge";
        // Compares widths and not positions, since the name starts elsewhere in the button. One
        // column may be lost to the different start within a pixel.
        EXPECT_GE(last - first, refLast - refFirst - 1) << "every glyph is drawn";
        // last + 1 is the first free column after the name, so the difference is the empty space
        // before the arrow.
        EXPECT_LE(arrowLeft - (last + 1), int(FlatTitleButtonCell::kTabStop))
            << "the arrow sits at most one tab stop after the name";
    }
}

TEST_F(ConnectViewGui, WithoutAConfigurationNoAlertAndNoBottomRow)
{
    // The time has been over for 100 seconds, which would raise the alert if there were a
    // configuration.
    signIn(kNow - 100);
    open();
    settleRoutes();
    EXPECT_EQ(topPage<AlertVC>(), nullptr);
    EXPECT_EQ(view->buyActionItem()->size(), QSize(0, 0));
    EXPECT_EQ(view->expireDateText()->size(), QSize(0, 0));
}

TEST_F(ConnectViewGui, TheFirstReachabilityChangeIsIgnoredLaterOnesRefresh)
{
    signIn();
    open();
    settleRoutes();
    // Opening the page may already have asked for the user, so the test counts from here.
    const int before = userRequests;
    reachability->set(Reachability::Connection::ethernet);
    settle();
    EXPECT_FALSE(view->isFirstInit);
    // Leaves a wrongly sent request the time to reach the service; right after the signal the
    // count would be unchanged in either case.
    QTest::qWait(200);
    EXPECT_EQ(userRequests, before);
    // The second change is the first one to count. It is awaited instead of checked at once,
    // because the request travels through the event loop.
    reachability->set(Reachability::Connection::wifi);
    EXPECT_TRUE(testenv::waitUntil([&] { return userRequests == before + 1; }, 10000));
    // Losing the connection refreshes nothing.
    reachability->set(Reachability::Connection::unavailable);
    QTest::qWait(200);
    EXPECT_EQ(userRequests, before + 1);
}

TEST_F(ConnectViewGui, TheRefreshSpinsUntilAnyAnswerAndIgnoresClicksMeanwhile)
{
    using ViewAnimations::Kind;
    signIn();
    open();
    settleRoutes();
    struct Row
    {
        const char *name;
        std::optional<FakeService::Reply> reply;
    };
    // An empty reply gives the normal user record. The other two are a reply of the wrong shape
    // and an error code, and each of them must stop the spin as well.
    const Row rows[] = {
        {"a record", std::nullopt},
        {"a list instead of a record", FakeService::Reply::ok(nlohmann::json::array({{{"uid", 1}}}))},
        {"a refusal", FakeService::Reply::error(5000, "busy")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        userReply = row.reply;
        const int before = userRequests;
        view->refreshItemDidClick();
        QAbstractAnimation *spin = ViewAnimations::animation(view->refreshBtn(), Kind::rotation);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->state(), QAbstractAnimation::Running);
        // The count after the wait shows that this call sent nothing: it has gone up by one, not
        // by two.
        view->refreshItemDidClick(); // while it spins: ignored
        // The end of the spin is the paused state, not the stopped one, so the same animation
        // object can still be asked here.
        ASSERT_TRUE(testenv::waitUntil([&] { return spin->state() == QAbstractAnimation::Paused; }, 10000));
        EXPECT_EQ(userRequests, before + 1);
    }
}

TEST_F(ConnectViewGui, PickingARouteInThePopoverLoadsItsDataAndRemembersIt)
{
    withConfig();
    signIn();
    open();
    settleRoutes();
    view->routeItemDidClick();
    Popover *popover = view->routePopover();
    ASSERT_TRUE(popover->isVisible());
    // Drops the request made for route 1 on opening, so the single entry awaited below belongs to
    // the pick.
    infoRequests.clear();
    // Route 2 is JP, which is in the list only because a configuration is set.
    view->routeListVC()->rowFor(2)->click();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(view->routeBtn()->text(), QStringLiteral("JP\t"));
    EXPECT_EQ(users->routeId(), std::optional<qint64>(2));
    ASSERT_TRUE(testenv::waitUntil([&] { return infoRequests.size() == 1; }, 10000));
    EXPECT_EQ(infoRequests.front(), 2);

    // The chosen route again: the popover closes, its data is read again
    // and the id is stored again.
    store->remove(QString::fromLatin1(UserManager::kRouteIdKey));
    // Cleared so that the wait below can tell that the data was set again. It watches the data and
    // not the number of requests, since data with a time of kNow + 60 is still good and may come
    // from the cache.
    view->currentRouteInfo.reset();
    view->routeItemDidClick();
    view->routeListVC()->rowFor(2)->click();
    EXPECT_FALSE(popover->isVisible());
    ASSERT_TRUE(testenv::waitUntil([&] { return view->currentRouteInfo.has_value(); }, 10000));
    EXPECT_EQ(infoRequests.back(), 2);
    settleRoutes();
    // Read from the store and not through the manager, to see the id really written again; it is
    // kept as text.
    EXPECT_EQ(store->string(QString::fromLatin1(UserManager::kRouteIdKey)), "2");
}

TEST_F(ConnectViewGui, TheTransitionalLookReturnsToIdleAndRemindsASignedOutUser)
{
    // Nobody is signed in, which is what brings the reminder at the end.
    open();
    settleRoutes();
    view->showDisconnecting(true);
    EXPECT_EQ(view->connectActionItem()->titleText()->text(), Localized::string("disconnecting"));
    EXPECT_FALSE(view->isConnectEnabled());
    EXPECT_TRUE(view->connectAnimView()->isConnectlayerAttached());
    // The look goes back to idle by itself, with no further call from the test, and has three
    // seconds for it.
    QTRY_VERIFY_WITH_TIMEOUT(view->isConnectEnabled(), 3000);
    EXPECT_EQ(view->connectActionItem()->titleText()->text(), Localized::string("connect"));
    EXPECT_EQ(hudText(), Localized::string("please sign in"));
}

} // namespace
