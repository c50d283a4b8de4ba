// The web payment page: the order headers, the return link that becomes a
// gateway order, the repeat guard, the WeChat link, the markers anywhere in
// an address, links opened as new windows, payment addresses of any scheme
// and the poll that outlives the page. Links are clicked with the mouse in
// real pages in Chromium; a few rules are checked on the page's navigation
// decision as the engine asks it.

#include "PurchaseFixture.h"

#include "DesktopOpener.h"
#include "HUD.h"
#include "PayWebVC.h"
#include "QRCodeVC.h"

namespace {

// A link of a test page: an element with an id, placed by the click helper.
struct PageLink
{
    const char *id;
    std::string html; // the element's markup
};

std::string pageOf(const std::vector<PageLink> &links)
{
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Shop</title></head><body>";
    for (const PageLink &link : links)
        page += link.html + "\n";
    return page + "</body></html>";
}

std::string anchor(const char *id, const std::string &href, const char *extra = "")
{
    return std::string("<a id=\"") + id + "\" href=\"" + href + "\" " + extra + ">" + id + "</a>";
}

std::string opener(const char *id, const std::string &address)
{
    return std::string("<button id=\"") + id + "\" onclick=\"window.open('" + address + "')\">" + id + "</button>";
}

} // namespace

class WebPaymentGui : public PurchaseFixture
{
protected:
    void SetUp() override
    {
        PurchaseFixture::SetUp();
        PayWebVC::currentPayOrder().reset();
    }
    void TearDown() override
    {
        delete page;
        delete container.data();
        PayWebVC::currentPayOrder().reset();
        PurchaseFixture::TearDown();
    }
    PayWebVC *makePage(const QString &address = QString())
    {
        page = new PayWebVC(address, QStringLiteral("A1"), 1999, QStringLiteral("1"));
        page->complete = [this](const std::optional<VCCompleteDictionary> &result) {
            if (result && result->contains(VCCompleteKey()) && result->value(VCCompleteKey()).canConvert<BXOrder>()) {
                results.append(result->value(VCCompleteKey()).value<BXOrder>());
                if (onOrder)
                    onOrder(results.last());
            }
        };
        return page;
    }
    // The engine's question for a link clicked in the page's main frame:
    // true lets the web view follow it.
    bool follows(PayWebVC *web, const char *address)
    {
        return web->decidePolicy(QUrl(QString::fromUtf8(address)), WebNavigationType::LinkClicked, true);
    }
    // Serves the links as a page of the fake service and opens it in the
    // payment page, pushed into a container of the main window, loaded.
    PayWebVC *openShop(const std::vector<PageLink> &links, const char *path = "files/shop.html")
    {
        service->serveFile(path, pageOf(links), "text/html; charset=utf-8");
        return openInChromium(service->baseUrl() + QLatin1Char('/') + QLatin1String(path));
    }
    PayWebVC *openInChromium(const QString &address)
    {
        container = new QWidget(host);
        container->setGeometry(0, 0, 540, 410);
        container->show();
        PayWebVC *web = makePage(address);
        QSignalSpy loaded(web, &WebVC::loadSucceeded);
        web->push(container);
        EXPECT_TRUE(wait([&] { return loaded.count() > 0; }));
        return web;
    }
    // A mouse click on the element with id in the page shown: the element
    // is first moved to the view's top left corner, over everything else,
    // and the click waits for a frame drawn with it there.
    void clickIn(PayWebVC *web, const char *id)
    {
        ASSERT_TRUE(web && web->engine());
        const QString mark = QStringLiteral("placed %1").arg(++m_placed);
        const QString script =
            QStringLiteral("(function(){var e=document.getElementById('%1');if(!e)return;"
                           "e.style.cssText='position:fixed;left:0;top:0;width:300px;height:40px;display:block;"
                           "margin:0;z-index:2147483647;background:#fff';"
                           "requestAnimationFrame(function(){requestAnimationFrame(function(){document.title='%2';});});"
                           "})();")
                .arg(QLatin1String(id), mark);
        bool placed = false;
        for (int attempt = 0; attempt < 4 && !placed; ++attempt) {
            web->engine()->runJavaScript(script);
            placed = testenv::waitUntil([&] { return web->engine()->title() == mark; }, 5000);
        }
        ASSERT_TRUE(placed) << id;
        QWidget *view = web->webView();
        QWidget *target = view->focusProxy() ? view->focusProxy() : view;
        const QPoint at(150, 20);
        QTest::mouseMove(target, at);
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, at, 30);
    }
    // Shows the QR dialog of an order as the creator of the page does.
    void showDialogFor(const BXOrder &order)
    {
        dialog = new PayQRCodeVC(order);
        dialog->show(false, true);
    }
    static QString dialogState(PayQRCodeVC *d)
    {
        return d && d->isPresented() && d->statusLab()->isVisible() ? d->statusLab()->text() : QString();
    }

    QPointer<PayWebVC> page;
    QPointer<QWidget> container;
    QPointer<PayQRCodeVC> dialog;
    QList<BXOrder> results;
    std::function<void(const BXOrder &)> onOrder;
    int m_placed = 0;
};

TEST_F(WebPaymentGui, LinksClickedInThePageMakeTheOrderAndStartThePoll)
{
    DesktopOpener desktop({QStringLiteral("bxpay"), QStringLiteral("weixin")});
    PayWebVC *web = openShop({
        {"alipay", anchor("alipay", "bxpay://lorin?pay_type=ALIPAY&order_id=C1&remark=%E6%9C%88%E5%8D%A1&price=1999"
                                    "&goto_type=1")},
        {"wx", anchor("wx", "bxpay://lorin?pay_type=WX&order_id=C2&price=2500")},
    });

    // The return link: an order at the gateway, handed to the creator and polled.
    clickIn(web, "alipay");
    ASSERT_TRUE(wait([&] { return results.size() == 1; }));
    EXPECT_EQ(results[0].type, QStringLiteral("ALIPAY"));
    EXPECT_EQ(results[0].start.price, 1999);
    EXPECT_EQ(results[0].start.content, QStringLiteral("月卡"));
    FakeGateway::Order kept;
    EXPECT_TRUE(gateway->order("C1", &kept));
    EXPECT_EQ(web->currentOrderId, QStringLiteral("C1"));
    ASSERT_TRUE(BuyVM::shared().polledOrder());
    EXPECT_EQ(BuyVM::shared().polledOrder()->create->orderId, QStringLiteral("C1"));
    // The shop stays as it was: no failure over it.
    QTest::qWait(300);
    EXPECT_EQ(web->failText(), QString());
    EXPECT_EQ(web->engine()->url().path(), QStringLiteral("/files/shop.html"));

    // A WeChat order opens the gateway's page in this view; its WeChat link
    // starts the poll (clicked once the page has loaded: a click that
    // leaves a page still loading cuts its load short).
    QStringList loaded;
    const QMetaObject::Connection watch =
        QObject::connect(web, &WebVC::loadSucceeded, web, [&] { loaded << web->engine()->url().path(); });
    clickIn(web, "wx");
    ASSERT_TRUE(wait([&] { return loaded.contains(QStringLiteral("/pay/C2")); }));
    QObject::disconnect(watch);
    ASSERT_TRUE(wait([&] { return web->engine()->title() == QLatin1String("Pay"); }));
    EXPECT_EQ(results.size(), 1);
    clickIn(web, "wechat");
    ASSERT_TRUE(wait([&] { return results.size() == 2; }));
    EXPECT_EQ(results[1].type, QStringLiteral("WX"));
    EXPECT_EQ(results[1].create->orderId, QStringLiteral("C2"));
    EXPECT_TRUE(web->forcePop);
    ASSERT_TRUE(BuyVM::shared().polledOrder());
    EXPECT_EQ(BuyVM::shared().polledOrder()->create->orderId, QStringLiteral("C2"));
    QTest::qWait(300);
    EXPECT_EQ(web->failText(), QString());

    // Back on the shop, the return link of the current order is refused as a repeat, and the page closes.
    clearHuds();
    QSignalSpy backOnTheShop(web, &WebVC::loadSucceeded);
    web->engine()->back();
    ASSERT_TRUE(wait([&] { return backOnTheShop.count() > 0; }));
    EXPECT_EQ(web->engine()->url().path(), QStringLiteral("/files/shop.html"));
    clickIn(web, "wx");
    EXPECT_TRUE(waitForHud(QStringLiteral("不能重复提交订单")));
    EXPECT_EQ(gateway->orders().size(), 2u);
    clearHuds();
    EXPECT_TRUE(WebVC::pageStack(container).isEmpty());
    // No link went to another program.
    EXPECT_TRUE(desktop.opened.isEmpty());
}

TEST_F(WebPaymentGui, ThePollOutlivesThePageAndTheOpenDialogSeesThePayment)
{
    struct Row
    {
        const char *name;
        const char *payType;
        bool closePage;
    };
    const Row rows[] = {
        {"WeChat, page closed by its back button", "WX", true},
        {"WeChat, page kept", "WX", false},
        {"Alipay, page closed by its owner", "ALIPAY", true},
        {"Alipay, page kept", "ALIPAY", false},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "P" + std::to_string(++n);
        results.clear();
        const int refreshesBefore = serviceTimeRefreshes;
        // The creator shows the order's QR dialog when the page hands it the order.
        onOrder = [this](const BXOrder &order) { showDialogFor(order); };
        PayWebVC *web = openShop(
            {{"pay", anchor("pay", "bxpay://lorin?pay_type=" + std::string(row.payType) + "&order_id=" + id + "&price=500")}});
        clickIn(web, "pay");
        if (QLatin1String(row.payType) == QLatin1String("WX")) {
            ASSERT_TRUE(wait([&] { return web->engine()->title() == QLatin1String("Pay"); }));
            clickIn(web, "wechat");
        }
        ASSERT_TRUE(wait([&] { return results.size() == 1 && dialog; }));
        ASSERT_TRUE(BuyVM::shared().isPolling());
        // The dialog shows the order waiting.
        EXPECT_TRUE(wait([&] {
            tick(1000);
            return dialogState(dialog) == QStringLiteral("等待支付");
        }));

        if (row.closePage) {
            if (web->forcePop)
                click(web->backBtn());
            else
                web->closePage();
            EXPECT_TRUE(WebVC::pageStack(container).isEmpty());
            // The closed page is freed, as the main loop frees it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_TRUE(page.isNull());
        }
        tick(3000);
        EXPECT_TRUE(BuyVM::shared().isPolling());

        // Paid: the dialog leaves "等待支付", says so and closes; the service time is refreshed once.
        gateway->markPaid(id);
        EXPECT_TRUE(wait([&] {
            tick(1000);
            return !BuyVM::shared().isPolling();
        }));
        EXPECT_TRUE(dialog.isNull() || !dialog->isPresented());
        EXPECT_EQ(hudText(), QStringLiteral("支付成功"));
        EXPECT_EQ(serviceTimeRefreshes, refreshesBefore + 1);
        clearHuds();
        delete page;
        delete container.data();
        PayWebVC::currentPayOrder().reset();
    }
}

TEST_F(WebPaymentGui, ThePollStopsWhenTheDialogClosesOrAtItsTimeLimit)
{
    onOrder = [this](const BXOrder &order) { showDialogFor(order); };
    PayWebVC *web = openShop({{"Q1", anchor("Q1", "bxpay://lorin?pay_type=ALIPAY&order_id=Q1&price=100")},
                              {"Q2", anchor("Q2", "bxpay://lorin?pay_type=ALIPAY&order_id=Q2&price=100")},
                              {"Q3", anchor("Q3", "bxpay://lorin?pay_type=ALIPAY&order_id=Q3&price=100")},
                              {"Q4", anchor("Q4", "bxpay://lorin?pay_type=ALIPAY&order_id=Q4&price=100")},
                              {"Q5", anchor("Q5", "bxpay://lorin?pay_type=ALIPAY&order_id=Q5&price=100")}});
    clickIn(web, "Q1");
    ASSERT_TRUE(wait([&] { return dialog && BuyVM::shared().isPolling(); }));
    click(dialog->closeBtn());
    EXPECT_FALSE(BuyVM::shared().isPolling());

    // Left open, unpaid: the poll ends at its time limit and the dialog says
    // so. The answer of the query that was out then comes later and changes
    // no dialog, open or closed; a paid order still counts, once.
    struct Row
    {
        const char *order;
        bool paidMeanwhile; // the gateway's late answer says paid
        bool closeDialog;   // the dialog is closed before the answer comes
    };
    const Row rows[] = {
        {"Q2", false, false},
        {"Q3", false, true},
        {"Q4", true, true},
        {"Q5", true, false},
    };
    QString polled;
    QList<qint64> told;
    BuyVM::shared().updateStateEvent = [&](const BXOrder &order, qint64 status) {
        if (order.create && order.create->orderId == polled)
            told.append(status);
    };
    QSignalSpy paid(&BuyVM::shared(), &BuyVM::orderPaid);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.order);
        polled = QString::fromLatin1(row.order);
        told.clear();
        clickIn(web, row.order);
        ASSERT_TRUE(wait([&] {
            return dialog && dialog->model.create && dialog->model.create->orderId == polled &&
                   BuyVM::shared().isPolling();
        }));
        const QPointer<PayQRCodeVC> shown = dialog;
        int completes = 0;
        shown->complete = [&completes](const std::optional<VCCompleteDictionary> &) { ++completes; };
        const int refreshesBefore = serviceTimeRefreshes;
        const qsizetype paidBefore = paid.count();

        // The first query waits at the gateway while the poll runs out.
        gateway->holdQueries();
        tick(1000);
        ASSERT_TRUE(wait([&] { return gateway->heldQueries() == 1; }));
        time->advance(BuyVM::kDefaultPollLimitMs);
        EXPECT_FALSE(BuyVM::shared().isPolling());
        EXPECT_EQ(dialogState(shown), QStringLiteral("支付超时，请重新下单"));
        if (row.closeDialog) {
            click(shown->closeBtn());
            EXPECT_EQ(completes, 1);
        }
        if (row.paidMeanwhile)
            ASSERT_TRUE(gateway->markPaid(row.order));
        clearHuds();

        // The answer arrives.
        gateway->releaseQueries();
        ASSERT_TRUE(wait([&] { return !told.isEmpty(); }));
        EXPECT_EQ(told, QList<qint64>{row.paidMeanwhile ? FakeGateway::kPaid : FakeGateway::kWaiting});
        if (row.closeDialog) {
            EXPECT_TRUE(shown.isNull() || !shown->isPresented());
            EXPECT_EQ(completes, 1);
        } else {
            EXPECT_EQ(dialogState(shown), QStringLiteral("支付超时，请重新下单"));
            EXPECT_EQ(completes, 0);
        }
        EXPECT_EQ(hudText(), QString());
        EXPECT_FALSE(BuyVM::shared().isPolling());
        EXPECT_EQ(serviceTimeRefreshes, refreshesBefore + (row.paidMeanwhile ? 1 : 0));
        EXPECT_EQ(paid.count(), paidBefore + (row.paidMeanwhile ? 1 : 0));
        if (shown && shown->isPresented())
            click(shown->closeBtn());
        if (shown)
            shown->complete = nullptr;
    }
}

TEST_F(WebPaymentGui, LinksOpenedAsNewWindowsReachTheDecision)
{
    DesktopOpener desktop({QStringLiteral("bxpay"), QStringLiteral("weixin")});
    PayWebVC *web = openShop({
        {"blank", anchor("blank", "bxpay://lorin?pay_type=ALIPAY&order_id=N1&price=100", "target=\"_blank\"")},
        {"script", opener("script", "bxpay://lorin?pay_type=ALIPAY&order_id=N2&price=200")},
        {"wechat", opener("wechat", "weixin://wap/pay?prepayid=N2")},
        {"site", anchor("site", "/files/other.html", "target=\"_blank\"")},
    });
    struct Row
    {
        const char *id;
        QString orderId; // the order handed to the creator; empty: none
        QString type;
    };
    const Row rows[] = {
        {"blank", QStringLiteral("N1"), QStringLiteral("ALIPAY")},
        {"script", QStringLiteral("N2"), QStringLiteral("ALIPAY")},
        {"wechat", QStringLiteral("N2"), QStringLiteral("WX")},
        {"site", QString(), QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        const qsizetype before = results.size();
        clickIn(web, row.id);
        if (row.orderId.isEmpty()) {
            QTest::qWait(500);
            EXPECT_EQ(results.size(), before);
        } else {
            ASSERT_TRUE(wait([&] { return results.size() == before + 1; }));
            ASSERT_TRUE(results.last().create);
            EXPECT_EQ(results.last().create->orderId, row.orderId);
            EXPECT_EQ(results.last().type, row.type);
            ASSERT_TRUE(BuyVM::shared().polledOrder());
            EXPECT_EQ(BuyVM::shared().polledOrder()->create->orderId, row.orderId);
        }
        // No window opened, the shop stays, nothing went to another program.
        EXPECT_EQ(web->engine()->url().path(), QStringLiteral("/files/shop.html"));
        EXPECT_EQ(web->failText(), QString());
        EXPECT_TRUE(desktop.opened.isEmpty());
    }
    EXPECT_EQ(gateway->orders().size(), 2u);
}

TEST_F(WebPaymentGui, MarkersCountAnywhereInTheAddress)
{
    const std::string shop = service->baseUrl().toStdString() + "/files/shop.html";
    PayWebVC *web = openShop({
        {"inQuery", anchor("inQuery", shop + "?pay_type=ALIPAY&amp;order_id=M1&amp;price=300&amp;back=bxpay://lorin")},
        {"both", anchor("both", shop + "?next=weixin://wap/pay&amp;then=bxpay://lorin&amp;order_id=M9")},
        {"encoded", anchor("encoded", shop + "?pay_type=ALIPAY&amp;order_id=M8&amp;back=bxpay%3A%2F%2Florin")},
        {"frame", "<iframe id=\"frame\" srcdoc=\"<a href='bxpay://lorin?pay_type=ALIPAY&amp;order_id=M7' "
                  "style='position:fixed;left:0;top:0;right:0;bottom:0'>in a frame</a>\"></iframe>"},
    });

    // A web address holding the return link's marker makes the order, and the page follows it.
    clickIn(web, "inQuery");
    ASSERT_TRUE(wait([&] { return results.size() == 1; }));
    EXPECT_EQ(results[0].create->orderId, QStringLiteral("M1"));
    EXPECT_EQ(results[0].start.price, 300);
    ASSERT_TRUE(wait([&] { return web->engine()->url().query().contains(QLatin1String("order_id=M1")); }));
    ASSERT_TRUE(wait([&] { return web->engine()->title() == QLatin1String("Shop"); }));

    // Both markers: a WeChat link; it is cancelled and polls the last order.
    clickIn(web, "both");
    ASSERT_TRUE(wait([&] { return results.size() == 2; }));
    EXPECT_EQ(results[1].type, QStringLiteral("WX"));
    EXPECT_EQ(results[1].create->orderId, QStringLiteral("M1"));
    EXPECT_TRUE(web->engine()->url().query().contains(QLatin1String("order_id=M1")));
    EXPECT_EQ(web->failText(), QString());

    // An encoded marker is no marker; a frame's link is not the page's.
    for (const char *id : {"encoded", "frame"}) {
        SCOPED_TRACE(id);
        clickIn(web, id);
        QTest::qWait(500);
    }
    ASSERT_TRUE(wait([&] { return web->engine()->url().query().contains(QLatin1String("order_id=M8")); }));
    EXPECT_EQ(results.size(), 2);
    EXPECT_EQ(gateway->orders().size(), 1u);
}

TEST_F(WebPaymentGui, AWebAddressThatRepeatsTheOrderIsRefusedAndNotFollowed)
{
    const std::string elsewhere = service->baseUrl().toStdString() + "/files/elsewhere.html";
    service->serveFile("files/elsewhere.html", pageOf({}), "text/html; charset=utf-8");
    struct Row
    {
        const char *name;
        const char *first;  // the return link clicked before, nullptr: none
        std::string repeat; // a web address that holds the return link's marker
        size_t orders;      // orders at the gateway in the end
    };
    const Row rows[] = {
        {"the order just made", "bxpay://lorin?pay_type=ALIPAY&order_id=R1&price=100",
         elsewhere + "?pay_type=ALIPAY&amp;order_id=R1&amp;back=bxpay://lorin", 1},
        // The page starts with no order id: a link without one repeats it.
        {"no order id before any order", nullptr, elsewhere + "?pay_type=ALIPAY&amp;back=bxpay://lorin", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const size_t ordersBefore = gateway->orders().size();
        // A link clicked later lies later in the page, over the one before.
        std::vector<PageLink> links;
        if (row.first)
            links.push_back({"first", anchor("first", row.first)});
        links.push_back({"repeat", anchor("repeat", row.repeat)});
        PayWebVC *web = openShop(links);
        if (row.first) {
            clickIn(web, "first");
            ASSERT_TRUE(wait([&] { return results.size() == 1; }));
            clearHuds();
        }
        const QUrl shown = web->engine()->url();

        clickIn(web, "repeat");
        EXPECT_TRUE(waitForHud(QStringLiteral("不能重复提交订单")));
        // The page stays where it is: the address is never asked for.
        EXPECT_FALSE(testenv::waitUntil(
            [&] { return !service->requests("files/elsewhere.html").empty() || web->engine()->url() != shown; }, 2000));
        EXPECT_EQ(web->failText(), QString());
        EXPECT_EQ(gateway->orders().size(), ordersBefore + row.orders);
        // Then the page closes.
        clearHuds();
        EXPECT_TRUE(WebVC::pageStack(container).isEmpty());

        BuyVM::shared().stopPolling();
        results.clear();
        delete page;
        delete container.data();
        PayWebVC::currentPayOrder().reset();
    }
}

TEST_F(WebPaymentGui, TheReturnLinkIsTracedWithItsAddressAndParameters)
{
    PayWebVC *web = openShop({{"pay", anchor("pay", "bxpay://lorin?pay_type=ALIPAY&order_id=T1&remark=%E6%9C%88%E5%8D%A1"
                                                    "&price=1999&goto_type=2")}});
    testenv::StdoutCapture capture;
    clickIn(web, "pay");
    ASSERT_TRUE(wait([&] { return results.size() == 1; }));
    const QString traced = QString::fromUtf8(capture.finish());
    EXPECT_TRUE(traced.contains(QLatin1String(
        "handleURL:bxpay://lorin?pay_type=ALIPAY&order_id=T1&remark=%E6%9C%88%E5%8D%A1&price=1999&goto_type=2\n")))
        << traced.toStdString();
    EXPECT_TRUE(traced.contains(
        QStringLiteral("{goto_type: 2, order_id: T1, pay_type: ALIPAY, price: 1999, remark: 月卡}\n")))
        << traced.toStdString();
    EXPECT_TRUE(traced.contains(QLatin1String("handleURL: price 1999\n"))) << traced.toStdString();
}

TEST_F(WebPaymentGui, HeadersCarryTheOrderAndNoAuthorizationLeavesTheService)
{
    PayWebVC *web = makePage();
    const QNetworkRequest request = web->makeRequest(QNetworkRequest(QUrl(QStringLiteral("https://gateway.example/pay"))));
    EXPECT_EQ(request.rawHeader("orderNumber"), QByteArrayLiteral("A1"));
    EXPECT_EQ(request.rawHeader("remark"), QByteArrayLiteral("0"));
    EXPECT_EQ(request.rawHeader("price"), QByteArrayLiteral("1999"));
    EXPECT_EQ(request.rawHeader("deviceOs"), QByteArrayLiteral("1"));
    EXPECT_FALSE(request.hasRawHeader("Authorization"));
}

TEST_F(WebPaymentGui, TheReturnLinkCreatesOneOrderAndIsPolled)
{
    PayWebVC *web = makePage();
    EXPECT_FALSE(follows(web, "bxpay://lorin?pay_type=ALIPAY&order_id=W1&remark=%E6%9C%88%E5%8D%A1&price=1999"));
    ASSERT_TRUE(wait([&] { return results.size() == 1; }));
    EXPECT_EQ(results[0].type, QStringLiteral("ALIPAY"));
    EXPECT_EQ(results[0].start.price, 1999);
    EXPECT_EQ(results[0].start.content, QStringLiteral("月卡"));
    EXPECT_EQ(web->currentOrderId, QStringLiteral("W1"));
    EXPECT_TRUE(BuyVM::shared().isPolling());
    ASSERT_TRUE(PayWebVC::currentPayOrder());

    // The same order again: refused; the page closes after 1.5 s.
    EXPECT_FALSE(follows(web, "bxpay://lorin?pay_type=ALIPAY&order_id=W1&price=1999"));
    ASSERT_TRUE(web->hud);
    EXPECT_EQ(web->hud->message(), QStringLiteral("不能重复提交订单"));
    EXPECT_EQ(gateway->orders().size(), 1u);

    // A price that is no plain integer counts as 0.
    EXPECT_FALSE(follows(web, "bxpay://lorin?pay_type=ALIPAY&order_id=W2&price=19.99"));
    ASSERT_TRUE(wait([&] { return results.size() == 2; }));
    EXPECT_EQ(results[1].start.price, 0);
    // The poll follows the newest order.
    ASSERT_TRUE(BuyVM::shared().polledOrder());
    EXPECT_EQ(BuyVM::shared().polledOrder()->create->orderId, QStringLiteral("W2"));

    // The page goes: the poll goes on.
    delete page;
    EXPECT_TRUE(BuyVM::shared().isPolling());
}

TEST_F(WebPaymentGui, TheWeChatLinkPollsTheLastOrderAndIsCancelled)
{
    PayWebVC *web = makePage();
    // Before any order: cancelled, nothing else.
    EXPECT_FALSE(follows(web, "weixin://wap/pay?prepay=1"));
    EXPECT_TRUE(results.isEmpty());
    EXPECT_FALSE(BuyVM::shared().isPolling());
    // A WeChat order loads the gateway's page in this view, then its WeChat link starts the poll.
    EXPECT_FALSE(follows(web, "bxpay://lorin?pay_type=WX&order_id=W5&price=2500"));
    ASSERT_TRUE(wait([&] { return web->url.endsWith(QLatin1String("/pay/W5")); }));
    EXPECT_TRUE(results.isEmpty());
    EXPECT_FALSE(follows(web, "weixin://wap/pay?prepay=2"));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].type, QStringLiteral("WX"));
    EXPECT_TRUE(web->forcePop);
    EXPECT_TRUE(BuyVM::shared().isPolling());
    // The QR dialog of the order shows the payment address; paid, it closes and reports once.
    showDialogFor(results[0]);
    gateway->markPaid("W5");
    EXPECT_TRUE(wait([&] {
        tick(1000);
        return !BuyVM::shared().isPolling();
    }));
    EXPECT_EQ(serviceTimeRefreshes, 1);
}

TEST_F(WebPaymentGui, PaymentAddressesOfAnySchemeAndNoneAtAll)
{
    DesktopOpener desktop({QStringLiteral("weixin"), QStringLiteral("alipays"), QStringLiteral("file")});
    struct Row
    {
        const char *name;
        const char *payType;
        const char *payAddress; // nullptr: the gateway sends none
        bool handedOver;        // the creator gets the order and the poll starts
        const char *type;       // the type of the order handed over
    };
    const Row rows[] = {
        // The page's own interception takes WeChat's address.
        {"WeChat app link", "WX", "weixin://wap/pay?prepayid=wx42", true, "WX"},
        {"Alipay app link", "ALIPAY", "alipays://platformapi/startapp?appId=20000067", true, "ALIPAY"},
        // A local file is never loaded.
        {"local file for WeChat", "WX", "file:///etc/passwd", false, ""},
        {"no payment address", "ALIPAY", nullptr, false, ""},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "S" + std::to_string(++n);
        results.clear();
        gateway->setOmitPayAddress(row.payAddress == nullptr);
        gateway->setPayAddress(row.payAddress ? row.payAddress : "");
        PayWebVC *web = openShop(
            {{"pay", anchor("pay", "bxpay://lorin?pay_type=" + std::string(row.payType) + "&order_id=" + id + "&price=100")}});
        QSignalSpy refused(web, &WebVC::navigationRefused);
        clickIn(web, "pay");
        FakeGateway::Order made;
        ASSERT_TRUE(wait([&] { return gateway->order(id, &made); }));
        if (row.handedOver) {
            ASSERT_TRUE(wait([&] { return results.size() == 1; }));
            EXPECT_EQ(results[0].type, QLatin1String(row.type));
            EXPECT_EQ(results[0].create->trust, QLatin1String(row.payAddress));
            ASSERT_TRUE(BuyVM::shared().polledOrder());
            EXPECT_EQ(BuyVM::shared().polledOrder()->create->orderId, QString::fromStdString(id));
            EXPECT_EQ(web->currentOrderId, QString::fromStdString(id));
        } else {
            QTest::qWait(500);
            EXPECT_TRUE(results.isEmpty());
            EXPECT_FALSE(BuyVM::shared().isPolling());
        }
        if (row.payAddress && QLatin1String(row.payAddress).startsWith(QLatin1String("file:")))
            EXPECT_TRUE(wait([&] { return refused.count() > 0; }));
        // No message of its own over the page; the shop stays where it was.
        EXPECT_NE(hudText(), QStringLiteral("未获取到支付地址"));
        EXPECT_EQ(web->engine()->url().path(), QStringLiteral("/files/shop.html"));
        EXPECT_EQ(web->failText(), QString());
        EXPECT_TRUE(desktop.opened.isEmpty());
        if (!row.payAddress) {
            // Nothing was stored: the same link makes the order once the gateway sends an address.
            EXPECT_TRUE(web->currentOrderId.isEmpty());
            gateway->setOmitPayAddress(false);
            clearHuds();
            clickIn(web, "pay");
            EXPECT_TRUE(wait([&] { return results.size() == 1; }));
        }
        clearHuds();
        BuyVM::shared().stopPolling();
        delete page;
        delete container.data();
        PayWebVC::currentPayOrder().reset();
    }
}
