/*
 * Drives WebVC with a real web engine against two local servers, one on the allowed host list and
 * one foreign, and checks what each may do. The fixture starts both servers, installs the demo
 * pages and gives every test a container to push pages into; tests then wait for signals, recorded
 * requests or the document title, through which the page scripts report back. Covered are the
 * Authorization header, the confirm() bridge, alert boxes, navigation rules, the page stack, and
 * failed or timed-out loads. The last test stands apart from the fixture and checks where an
 * installed client finds its modules.
 */
#include "GuiFixture.h"

#include "AlertVC.h"
#include "DemoWebPages.h"
#include "DesktopOpener.h"
#include "DeploymentSettings.h"
#include "FakeService.h"
#include "FlatButton.h"
#include "LayerView.h"
#include "Localized.h"
#include "ModuleLoader.h"
#include "ServiceHosts.h"
#include "WebEngine.h"
#include "WebEngineLoader.h"
#include "WebVC.h"

#include <QFileInfo>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace {

// Real Chromium against two local servers: the service (127.0.0.1, on the
// deployment's host list) and a foreign site (127.0.0.2), both serving the
// demo web pages; the foreign site also serves the frame that the service's
// frame page embeds.
class WebPageGui : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        // The foreign server has to run first, because the service's demo pages are installed with
        // its base URL for the embedded frame.
        foreign = std::make_unique<FakeService>(keys());
        ASSERT_TRUE(foreign->start(0, "127.0.0.2"));
        installDemoWebPages(*foreign);
        service = std::make_unique<FakeService>(keys());
        ASSERT_TRUE(service->start());
        installDemoWebPages(*service, foreign->baseUrl().toStdString());
        setHosts(true);
        // This member id is the value the tests expect in the Authorization header.
        setWebMemberIdSource([] { return QStringLiteral("4242"); });
        container = new QWidget(host);
        container->setGeometry(0, 0, 540, 410);
        container->show();
    }

    void TearDown() override
    {
        // The pages go with their container, before the servers they talk to. A test may have
        // deleted the container already; the QPointer is then null and the delete does nothing.
        delete container.data();
        setWebMemberIdSource(nullptr);
        // Work still queued by the deleted pages is handled while both servers exist.
        settle();
        service.reset();
        foreign.reset();
        GuiFixture::TearDown();
    }

    static const FakeService::Keys &keys()
    {
        // Generated on first use and then shared by both servers and every test in the process, so
        // the keys are made only once.
        static const FakeService::Keys k = FakeService::generateKeys();
        return k;
    }

    void setHosts(bool allowPlainHttp)
    {
        DeploymentSettings::shared().setValues(
            {{"web_hosts", {"127.0.0.1"}}, {"allow_plain_http", allowPlainHttp}});
    }

    static QString at(const FakeService &server, const char *path)
    {
        // The address has a slash before files, but recorded requests are looked up without it:
        // at(*service, "plain.html") is found again as "files/web/plain.html".
        return server.baseUrl() + QStringLiteral("/files/web/") + QLatin1String(path);
    }

    // A page pushed into the container, with the bridge recorded.
    WebVC *open(const QString &address, QWidget *into = nullptr)
    {
        auto *page = new WebVC(address);
        // Set before push(), so the recorder is in place before the page is shown and its scripts
        // can call the bridge.
        page->bridge = [this](const QString &text) { bridged << text; };
        page->push(into ? into : container.data());
        return page;
    }

    static bool loaded(WebVC *page, int timeoutMs = 20000)
    {
        // The spy counts only signals emitted from now on. Call this before the event loop can
        // finish the load; a load that ended earlier is not seen and the wait runs to its limit.
        QSignalSpy ok(page, &WebVC::loadSucceeded);
        return testenv::waitUntil([&] { return ok.count() > 0; }, timeoutMs);
    }

    static QString title(WebVC *page) { return page->engine()->title(); }

    // Looks at the first recorded request for the path and has three outcomes: the header's value,
    // nullopt when the request came without it, and the text "<no request>" when there was none.
    // An expected nullopt therefore cannot pass just because the page was never fetched.
    static std::optional<std::string> header(const FakeService &server, const std::string &path, const char *name)
    {
        for (const FakeService::Request &r : server.requests(path)) {
            for (const auto &[key, value] : r.headers)
                if (QString::fromStdString(key).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                    return value;
            return std::nullopt;
        }
        return std::string("<no request>");
    }

    std::unique_ptr<FakeService> service;
    std::unique_ptr<FakeService> foreign;
    QPointer<QWidget> container;
    // The texts handed to the bridge by pages made with open(), in order of arrival.
    QStringList bridged;
};

TEST_F(WebPageGui, AuthorizationGoesToTheServiceHostsOnly)
{
    struct Row
    {
        const char *name;
        bool serviceSite;
        bool allowPlainHttp;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"service page", true, true, std::string("4242")},
        {"foreign page", false, true, std::nullopt},
        {"service page over plain http when not allowed", true, false, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        setHosts(row.allowPlainHttp);
        FakeService &server = row.serviceSite ? *service : *foreign;
        // header() reads the first request on record. The first and third rows fetch the same path
        // from the service, so without this the third would see the first row's "4242".
        server.clearRequests();
        WebVC *page = open(at(server, "plain.html"));
        ASSERT_TRUE(loaded(page));
        EXPECT_EQ(header(server, "files/web/plain.html", "Authorization"), row.expected);
        page->closePage();
    }
}

TEST_F(WebPageGui, TheHeaderIsNotSentToAForeignFrameOfAServicePage)
{
    foreign->clearRequests();
    WebVC *page = open(at(*service, "frame.html"));
    ASSERT_TRUE(loaded(page));
    // The frame is fetched by a request of its own, so it is waited for separately before its
    // headers are read.
    ASSERT_TRUE(testenv::waitUntil([&] { return !foreign->requests("files/web/inner.html").empty(); }, 20000));
    EXPECT_EQ(header(*service, "files/web/frame.html", "Authorization"), std::string("4242"));
    EXPECT_EQ(header(*foreign, "files/web/inner.html", "Authorization"), std::nullopt);
}

// Answers every request with a redirect to target.
class Redirector : public QTcpServer
{
public:
    explicit Redirector(QByteArray target) : m_target(std::move(target))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // With the socket as context object, the connection ends when the socket is
                // destroyed.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 302 Found\r\nLocation: " + m_target +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // Closes only after the pending bytes are written, so the redirect still
                    // reaches the browser.
                    socket->disconnectFromHost();
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }

private:
    QByteArray m_target;
};

TEST_F(WebPageGui, ARedirectToAForeignSiteDoesNotCarryTheHeader)
{
    Redirector redirector(at(*foreign, "plain.html").toUtf8());
    foreign->clearRequests();
    auto *page = open(QStringLiteral("http://127.0.0.1:%1/go").arg(redirector.serverPort()));
    ASSERT_TRUE(testenv::waitUntil([&] { return !foreign->requests("files/web/plain.html").empty(); }, 20000));
    // The first hop goes to an allowed host and the second does not, so a header simply carried
    // along with the redirect would show up here.
    EXPECT_EQ(header(*foreign, "files/web/plain.html", "Authorization"), std::nullopt);
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(page->engine()->url().host(), QStringLiteral("127.0.0.2"));
}

TEST_F(WebPageGui, ConfirmFromAServicePageReachesTheBridgeAndAnswersFalse)
{
    WebVC *page = open(at(*service, "bridge.html") + QStringLiteral("?auto"));
    // The title holds the answer that confirm() gave the script, so once it appears the call is
    // over and the bridge text can be checked.
    ASSERT_TRUE(testenv::waitUntil([&] { return title(page) == QLatin1String("confirm:false"); }, 20000));
    // Comparing the whole list also proves that the bridge was called exactly once.
    EXPECT_EQ(bridged, QStringList{QStringLiteral("{\"funcName\":\"copy\",\"data\":\"VELTO-2024\"}")});
}

TEST_F(WebPageGui, ConfirmFromAForeignFrameOrAForeignPageDoesNotReachTheBridge)
{
    WebVC *framed = open(at(*service, "frame.html"));
    // open() returns before the event loop runs again, so a spy attached here misses no refusal.
    QSignalSpy refused(framed, &WebVC::bridgeRefused);
    ASSERT_TRUE(testenv::waitUntil([&] { return title(framed) == QLatin1String("frame:false"); }, 20000));
    EXPECT_TRUE(bridged.isEmpty());
    ASSERT_EQ(refused.count(), 1);
    // The refusal names the address of the calling frame, not that of the service page around it.
    EXPECT_EQ(refused.at(0).at(0).toUrl().host(), QStringLiteral("127.0.0.2"));

    // The same page as in the test above; only the host that serves it differs.
    WebVC *foreignPage = open(at(*foreign, "bridge.html") + QStringLiteral("?auto"));
    ASSERT_TRUE(testenv::waitUntil([&] { return title(foreignPage) == QLatin1String("confirm:false"); }, 20000));
    EXPECT_TRUE(bridged.isEmpty());
}

TEST_F(WebPageGui, AlertShowsTheAlertBoxWithoutHoldingUpTheScript)
{
    WebVC *page = open(at(*service, "alert.html"));
    // The script gets past alert() although nobody has closed the box, which shows that the call
    // does not block.
    ASSERT_TRUE(testenv::waitUntil([&] { return title(page) == QLatin1String("after-alert"); }, 20000));
    // The box may appear a little after the script has gone on, so it gets a wait of its own.
    ASSERT_TRUE(testenv::waitUntil([] { return !BaseVC::presentedPages().isEmpty(); }));
    auto *box = qobject_cast<AlertVC *>(BaseVC::presentedPages().last());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->message(), QStringLiteral("你好，Velto"));
    EXPECT_EQ(box->alertTitle(), Localized::string("tips"));
    // Its one item closes it (it has no handler).
    ASSERT_EQ(box->itemBtns().size(), 1);
    QTest::mouseClick(box->itemBtns().first(), Qt::LeftButton);
    EXPECT_FALSE(box->isPresented());
}

// alert() follows confirm()'s rule: only the main frame of a service page
// shows a box, and a page has at most one box open at a time.
TEST_F(WebPageGui, AlertsComeOnlyFromTheServicePageOneAtATime)
{
    const std::string html = "text/html; charset=utf-8";
    // The frame posts its message only after all five alerts, so when the parent's title changes
    // to "alerted" the count of refusals is complete.
    foreign->serveFile("files/web/alerting.html",
                       "<!doctype html><title>alerting</title><script>"
                       "for(var i=0;i<5;i++)alert('from afar');parent.postMessage('alerted','*');</script>",
                       html);
    WebVC *page = open(at(*service, "plain.html"));
    ASSERT_TRUE(loaded(page));
    QSignalSpy refused(page, &WebVC::alertRefused);
    auto alertBoxes = [] {
        int n = 0;
        for (BaseVC *presented : BaseVC::presentedPages())
            n += qobject_cast<AlertVC *>(presented) ? 1 : 0;
        return n;
    };

    // A frame of another site: no box.
    page->engine()->runJavaScript(
        QStringLiteral("window.addEventListener('message',function(e){document.title=String(e.data);});"
                       "var f=document.createElement('iframe');f.src='%1';document.body.appendChild(f);")
            .arg(at(*foreign, "alerting.html")));
    ASSERT_TRUE(testenv::waitUntil([&] { return title(page) == QLatin1String("alerted"); }, 20000));
    EXPECT_EQ(refused.count(), 5);
    EXPECT_EQ(alertBoxes(), 0);

    // Forty alerts of the page itself: one box.
    page->engine()->runJavaScript(
        QStringLiteral("for(var i=0;i<40;i++)alert('again '+i);document.title='forty';"));
    ASSERT_TRUE(testenv::waitUntil([&] { return title(page) == QLatin1String("forty"); }, 20000));
    // The title can change before the box is up, so pending work is run before counting.
    settle();
    ASSERT_EQ(alertBoxes(), 1);
    auto *box = qobject_cast<AlertVC *>(BaseVC::presentedPages().last());
    ASSERT_NE(box, nullptr);
    // The first alert wins and the other 39 are dropped rather than queued: after this box is
    // closed the count is 0, not 1.
    EXPECT_EQ(box->message(), QStringLiteral("again 0"));
    // Once it is closed, the next alert shows a box again.
    QTest::mouseClick(box->itemBtns().first(), Qt::LeftButton);
    EXPECT_EQ(alertBoxes(), 0);
    page->engine()->runJavaScript(QStringLiteral("alert('later');document.title='later';"));
    ASSERT_TRUE(testenv::waitUntil([&] { return title(page) == QLatin1String("later"); }, 20000));
    settle();
    EXPECT_EQ(alertBoxes(), 1);

    // A foreign page in the view: no box either.
    for (BaseVC *presented : BaseVC::presentedPages())
        presented->dismiss(false);
    // The box left from the service page has been dismissed, so a count above zero below could
    // come only from this page.
    WebVC *foreignPage = open(at(*foreign, "alert.html"));
    QSignalSpy foreignRefused(foreignPage, &WebVC::alertRefused);
    ASSERT_TRUE(testenv::waitUntil([&] { return title(foreignPage) == QLatin1String("after-alert"); }, 20000));
    EXPECT_EQ(foreignRefused.count(), 1);
    EXPECT_EQ(alertBoxes(), 0);
}

TEST_F(WebPageGui, LinksToOtherSchemesGoNowhere)
{
    DesktopOpener desktop({QStringLiteral("velto-pay"), QStringLiteral("ftp"), QStringLiteral("file")});
    WebVC *page = open(at(*service, "links.html"));
    ASSERT_TRUE(loaded(page));
    for (const char *id : {"custom", "ftp", "file"})
        page->engine()->runJavaScript(QStringLiteral("document.getElementById('%1').click();").arg(QLatin1String(id)));
    // The http link after them is followed; by then the others were dealt with.
    page->engine()->runJavaScript(QStringLiteral("document.getElementById('plain').click();"));
    ASSERT_TRUE(testenv::waitUntil([&] { return page->engine()->url().path() == QLatin1String("/files/web/plain.html"); }, 20000));
    // The three schemes were given to the opener, so an address handed on to the desktop would be
    // listed here.
    EXPECT_TRUE(desktop.opened.isEmpty());
}

TEST_F(WebPageGui, TheNavigationPolicyAllowsOnlyWebAddresses)
{
    struct Row
    {
        const char *address;
        bool mainFrame;
        bool allowed;
    };
    // Only http and https addresses with a host pass in the main frame. about:blank is refused
    // there but allowed in a subframe.
    const Row rows[] = {
        {"https://127.0.0.1/a", true, true},       {"http://192.0.2.7/x", true, true},
        {"velto-pay://order/1", true, false},       {"ftp://192.0.2.1/f", true, false},
        {"file:///etc/passwd", true, false},        {"javascript:alert(1)", true, false},
        {"data:text/html,<b>x</b>", true, false},  {"about:blank", true, false},
        {"about:blank", false, true},               {"http:///nohost", true, false},
        // The payment page's own links are nothing to any other page.
        {"bxpay://lorin?order_id=1&price=1", true, false}, {"weixin://wap/pay?prepayid=1", true, false},
    };
    // No address is needed, because the policy is asked directly and nothing has to load.
    auto *page = new WebVC(QString());
    page->push(container);
    QSignalSpy refused(page, &WebVC::navigationRefused);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.address);
        // Each row expects exactly zero or one refusal, so counts must not add up across rows.
        refused.clear();
        EXPECT_EQ(page->decidePolicy(QUrl(QString::fromLatin1(row.address)), WebNavigationType::LinkClicked,
                                     row.mainFrame),
                  row.allowed);
        EXPECT_EQ(refused.count(), row.allowed ? 0 : 1);
    }
}

TEST_F(WebPageGui, BackAndCloseFollowTheContainersStack)
{
    // A closed page is deleted, so the test holds QPointers, which turn null instead of dangling.
    QPointer<WebVC> first = open(at(*service, "plain.html"));
    ASSERT_TRUE(loaded(first));
    EXPECT_TRUE(first->backBtn()->isHidden()); // alone in its container
    QPointer<WebVC> second = open(at(*service, "bridge.html"));
    ASSERT_TRUE(loaded(second));
    EXPECT_FALSE(second->backBtn()->isHidden());
    // The stack runs from the bottom page to the top one.
    EXPECT_EQ(WebVC::pageStack(container), (QList<WebVC *>{first, second}));

    // A page in another container has its own stack: alone, no back button,
    // and back does nothing.
    auto *other = new QWidget(host);
    other->setGeometry(0, 0, 300, 300);
    QPointer<WebVC> lone = open(at(*service, "plain.html"), other);
    ASSERT_TRUE(loaded(lone));
    EXPECT_TRUE(lone->backBtn()->isHidden());
    lone->back();
    settle();
    EXPECT_FALSE(lone.isNull());
    EXPECT_EQ(WebVC::pageStack(other).size(), 1);

    // Back on the second page (no web history) closes it: the first shows again.
    QTest::mouseClick(second->backBtn(), Qt::LeftButton);
    // The page is not deleted inside its own click handler, so pending work has to run before the
    // pointer can be checked.
    settle();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(WebVC::pageStack(container), QList<WebVC *>{first});
    EXPECT_TRUE(first->view()->isVisible());

    // The page that asks to close is the one closed, even when it is not on top.
    QPointer<WebVC> third = open(at(*service, "plain.html"));
    ASSERT_TRUE(loaded(third));
    // third is on top now, so a close that simply removed the top page would take the wrong one.
    first->closePage();
    settle();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(WebVC::pageStack(container), QList<WebVC *>{third});
    delete other;
}

TEST_F(WebPageGui, ForcePopClosesEvenWithWebHistoryAndTheRightItemRunsItsAction)
{
    QPointer<WebVC> first = open(at(*service, "plain.html"));
    ASSERT_TRUE(loaded(first));
    // Built by hand rather than with open(), so that forcePop and the right item are set before
    // the page is pushed.
    QPointer<WebVC> second = new WebVC(at(*service, "links.html"));
    second->forcePop = true;
    int rightClicks = 0;
    second->rightAction = [&] { ++rightClicks; };
    second->setIsHideRightItem(false);
    second->push(container);
    ASSERT_TRUE(loaded(second));
    second->engine()->runJavaScript(QStringLiteral("document.getElementById('plain').click();"));
    // Without web history the back button would close the page anyway, and the test would prove
    // nothing about forcePop.
    ASSERT_TRUE(testenv::waitUntil([&] { return second->engine()->canGoBack(); }, 20000));
    QTest::mouseClick(second->rightItem(), Qt::LeftButton);
    EXPECT_EQ(rightClicks, 1);
    EXPECT_EQ(second->rightItem()->text(), Localized::string("purchase"));
    QTest::mouseClick(second->backBtn(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(WebVC::pageStack(container), QList<WebVC *>{first});
}

TEST_F(WebPageGui, DeletingTheContainerFreesItsPages)
{
    QPointer<WebVC> a = open(at(*service, "plain.html"));
    QPointer<WebVC> b = open(at(*service, "plain.html"));
    ASSERT_TRUE(loaded(b));
    // The fixture's container pointer turns null here, which TearDown() allows for.
    delete container.data();
    settle();
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
}

TEST_F(WebPageGui, AFailedLoadIsReportedAndShownAsAFailure)
{
    // A port where nothing listens.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    // The system picked a free port; closing the probe leaves it unused, so the connection is
    // refused at once instead of timing out.
    probe.close();

    auto *page = new WebVC(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    std::vector<std::optional<VCCompleteDictionary>> results;
    page->complete = [&](const std::optional<VCCompleteDictionary> &r) { results.push_back(r); };
    QSignalSpy failed(page, &WebVC::loadFailed);
    QSignalSpy succeeded(page, &WebVC::loadSucceeded);
    page->push(container);
    ASSERT_TRUE(testenv::waitUntil([&] { return failed.count() > 0; }, 20000));
    EXPECT_EQ(succeeded.count(), 0);
    ASSERT_NE(page->failView(), nullptr);
    EXPECT_TRUE(page->failView()->isVisible());
    EXPECT_EQ(page->failText(), Localized::string("page failed to load"));
    // One failed load must be reported exactly once.
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].has_value());
    EXPECT_EQ(results[0]->value(VCCompleteKey{}), QVariant(false));
}

// A link that fails after the first load is the page's failure too: reported
// and shown over Chromium's error page, with the back button offered.
TEST_F(WebPageGui, ALinkThatFailsLaterIsReportedLikeAFailedFirstLoad)
{
    WebVC *page = open(at(*service, "broken.html"));
    std::vector<std::optional<VCCompleteDictionary>> results;
    // Set after open() but before loaded() runs the event loop, so results from the first load may
    // be recorded as well. That is why the last entry is checked below, not the number of entries.
    page->complete = [&](const std::optional<VCCompleteDictionary> &r) { results.push_back(r); };
    ASSERT_TRUE(loaded(page));
    QSignalSpy failed(page, &WebVC::loadFailed);
    page->engine()->runJavaScript(QStringLiteral("document.getElementById('broken').click();"));
    ASSERT_TRUE(testenv::waitUntil([&] { return failed.count() > 0; }, 20000));
    EXPECT_EQ(page->failText(), Localized::string("page failed to load"));
    ASSERT_FALSE(results.empty());
    ASSERT_TRUE(results.back().has_value());
    EXPECT_EQ(results.back()->value(VCCompleteKey{}), QVariant(false));
    // The way back is offered: the page that worked is in the history.
    EXPECT_FALSE(page->backBtn()->isHidden());
    EXPECT_TRUE(page->engine()->canGoBack());
}

// A link whose server never answers is stopped after the time limit.
TEST_F(WebPageGui, ALinkThatNeverAnswersTimesOut)
{
    // The test never takes the connection from the queue or writes to it, so the browser connects
    // and then waits for an answer.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    WebVC *page = open(at(*service, "plain.html"));
    ASSERT_TRUE(loaded(page));
    QSignalSpy failed(page, &WebVC::loadFailed);
    page->engine()->runJavaScript(
        QStringLiteral("location.href='http://127.0.0.1:%1/slow';").arg(silent.serverPort()));
    // The clock is moved only once the request has reached the server. Moved earlier, it could run
    // ahead of the navigation whose time limit is being tested.
    ASSERT_TRUE(testenv::waitUntil([&] { return silent.hasPendingConnections(); }, 20000));
    // The fixture's clock is moved by hand, so the limit passes without a real wait.
    time->advance(WebVC::kLoadTimeoutMs);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(page->failText(), Localized::string("page timed out"));
}

TEST_F(WebPageGui, ALoadThatTakesTooLongIsStoppedAndShownAsAFailure)
{
    // Accepts the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto *page = new WebVC(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    QSignalSpy failed(page, &WebVC::loadFailed);
    page->push(container);
    ASSERT_TRUE(testenv::waitUntil([&] { return silent.hasPendingConnections(); }, 20000));
    // Checks both sides of the limit: one millisecond short nothing has failed, and the last
    // millisecond brings exactly one failure.
    time->advance(WebVC::kLoadTimeoutMs - 1);
    EXPECT_EQ(failed.count(), 0);
    time->advance(1);
    ASSERT_EQ(failed.count(), 1);
    // The signal carries a fixed text, while the page shows the localized one.
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("timed out"));
    EXPECT_EQ(page->failText(), Localized::string("page timed out"));
}

TEST_F(WebPageGui, ZKWebVCReportsEveryNavigationAndTheBarCanCollapse)
{
    auto *page = new ZKWebVC(at(*service, "plain.html"));
    QStringList seen;
    // Set before push() so that the first navigation is reported too.
    page->action = [&](const QString &address) { seen << address; };
    page->push(container);
    ASSERT_TRUE(loaded(page));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), at(*service, "plain.html"));

    EXPECT_EQ(page->navBar()->height(), WebVC::navBar_h);
    page->setIsHideNavBar(true);
    // The new bar height takes effect through the event loop, so geometry is read only after
    // events are handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->navBar()->height(), 0);
    // With the bar at height 0 the web view has to take up the whole page, leaving no gap at the
    // top.
    EXPECT_EQ(page->webView()->geometry(), page->view()->rect());
    page->setIsHideNavBar(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->navBar()->height(), WebVC::navBar_h);
}

} // namespace


// An installed client finds its web engine, and every other feature module,
// where "cmake --install" puts them: <prefix>/lib/velto beside <prefix>/bin.
TEST(WebEngineInstallGui, AnInstalledClientFindsItsWebEngine)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    // Runs a real install of the build tree into a temporary prefix, which is removed with the
    // QTemporaryDir. The wait below allows four minutes for it.
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(VELTO_BINARY_DIR),
                                            QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(240000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo::exists(prefix.path() + QStringLiteral("/bin/Velto")));
    const QString bin = prefix.path() + QStringLiteral("/bin");
    for (const char *module : {"velto_tunnelcore", "velto_pacserver", "velto_qrscan", "velto_qrcode", "velto_zip",
                               "velto_keychain", "velto_crypto"}) {
        // Only the first candidate counts. If there is none, value(0) gives an empty string and
        // the check on its start fails.
        const QString place = ModuleLoader::candidates(bin, QString::fromLatin1(module)).value(0);
        EXPECT_TRUE(place.startsWith(prefix.path() + QStringLiteral("/lib"))) << place.toStdString();
        EXPECT_TRUE(QFileInfo::exists(place)) << place.toStdString();
    }
    const QString found = ModuleLoader::candidates(bin, QString::fromLatin1(WebEngineLoader::kModule)).value(0);
    ASSERT_TRUE(found.startsWith(prefix.path() + QStringLiteral("/lib"))) << found.toStdString();
    ASSERT_TRUE(QFileInfo::exists(found)) << found.toStdString();
    QPluginLoader plugin(found);
    // Loading the plugin proves more than that the file exists: instance() is null when the
    // library cannot be loaded, the cast then gives null too, and the loader's error text is
    // printed.
    EXPECT_NE(qobject_cast<WebEngineFactory *>(plugin.instance()), nullptr) << plugin.errorString().toStdString();
}
