// The payment gateway client: signing, the order record, order creation and
// the order poll against the fake gateway over a real socket.

#include "PurchaseFixture.h"

#include <QUrlQuery>

#include <limits>

#include "BXOrder.h"

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

} // namespace

TEST(GatewaySigning, WorkedExample)
{
    QVariantMap parameters{{QStringLiteral("price"), 1999}, {QStringLiteral("order_id"), QStringLiteral("VT1001")},
                           {QStringLiteral("app_id"), 7}};
    const QByteArray data = BuyVM::dataText(parameters);
    EXPECT_EQ(data, QByteArrayLiteral("{\"app_id\":7,\"order_id\":\"VT1001\",\"price\":1999}"));
    // MD5 of the data text, the key and the decimal time, one after the other.
    EXPECT_EQ(BuyVM::signature(data, kKey, 1700000000), QStringLiteral("85e830f2d0692de05b93887835b986a9"));
    // One character more in any of the three changes it.
    EXPECT_NE(BuyVM::signature(data + ' ', kKey, 1700000000), BuyVM::signature(data, kKey, 1700000000));
    EXPECT_NE(BuyVM::signature(data, kKey + QLatin1Char('0'), 1700000000), BuyVM::signature(data, kKey, 1700000000));
    EXPECT_NE(BuyVM::signature(data, kKey, 1700000001), BuyVM::signature(data, kKey, 1700000000));
    EXPECT_EQ(BuyVM::signedQuery(data, QStringLiteral("abc"), 1700000000),
              QByteArrayLiteral("sign=abc&data=%7B%22app_id%22:7,%22order_id%22:%22VT1001%22,%22price%22:1999%7D"
                                "&signType=md5&t=1700000000"));
}

TEST(GatewaySigning, ValuesReachTheGatewayAsSigned)
{
    struct Row
    {
        QString text;
        QByteArray encoded;
    };
    const Row rows[] = {
        {QStringLiteral("a&b=c+d?e#f"), QByteArrayLiteral("a%26b%3Dc%2Bd%3Fe%23f")},
        {QStringLiteral("/path:@!$'()*,;"), QByteArrayLiteral("/path:@!$'()*,;")},
        {QStringLiteral("{\"x\": 1}"), QByteArrayLiteral("%7B%22x%22:%201%7D")},
        {QStringLiteral("月卡"), QByteArrayLiteral("%E6%9C%88%E5%8D%A1")},
        {QStringLiteral("-._~AZaz09"), QByteArrayLiteral("-._~AZaz09")},
    };
    for (const Row &row : rows) {
        const QByteArray encoded = BuyVM::encodeValue(row.text.toUtf8());
        EXPECT_EQ(encoded, row.encoded) << row.text.toStdString();
        // Read back as a form or query decoder does ("+" is a space): the same text.
        QUrlQuery query(QString::fromLatin1("v=" + encoded));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), row.text);
    }
}

TEST(GatewayOrderRecord, DictionaryForms)
{
    const QVariantMap required{{QStringLiteral("appId"), 1},         {QStringLiteral("originOrderId"), QStringLiteral("A")},
                               {QStringLiteral("uid"), QStringLiteral("1")}, {QStringLiteral("content"), QStringLiteral("c")},
                               {QStringLiteral("price"), 1999},      {QStringLiteral("status"), 0}};
    const auto bare = BXOrder::fromDictionary(required);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->create);
    EXPECT_FALSE(bare->processing);
    EXPECT_FALSE(bare->receipt);
    EXPECT_TRUE(bare->type.isEmpty());
    EXPECT_EQ(bare->start.price, 1999);

    QVariantMap noValid = required;
    noValid.insert(QStringLiteral("app_order_id"), QString());
    noValid.insert(QStringLiteral("orderId"), QStringLiteral("A"));
    noValid.insert(QStringLiteral("trust"), QStringLiteral("https://pay.example/A"));
    EXPECT_FALSE(BXOrder::fromDictionary(noValid)->create);
    noValid.insert(QStringLiteral("valid"), 5);
    ASSERT_TRUE(BXOrder::fromDictionary(noValid)->create);
    EXPECT_EQ(BXOrder::fromDictionary(noValid)->create->valid, 5.0);

    QVariantMap textStatus = required;
    textStatus.insert(QStringLiteral("status"), QStringLiteral("3"));
    EXPECT_FALSE(BXOrder::fromDictionary(textStatus));
    // Integers beyond what the record holds make no record.
    for (const char *key : {"appId", "price", "status"}) {
        for (const double huge : {1e19, -1e19, 1e300}) {
            QVariantMap tooLarge = required;
            tooLarge.insert(QLatin1String(key), huge);
            EXPECT_FALSE(BXOrder::fromDictionary(tooLarge)) << key << " " << huge;
        }
    }
    QVariantMap hugeValid = noValid;
    hugeValid.insert(QStringLiteral("valid"), 1e19);
    EXPECT_FALSE(BXOrder::fromDictionary(hugeValid)->create);
    QVariantMap wholeDouble = required;
    wholeDouble.insert(QStringLiteral("price"), 1999.0);
    EXPECT_EQ(BXOrder::fromDictionary(wholeDouble)->start.price, 1999);

    EXPECT_EQ(BXOrder::blank().toDictionary().value(QStringLiteral("valid")).toDouble(), 5.0);
    EXPECT_FALSE(BXOrder(BXOrder::Start()).create);
    const auto back = BXOrder::fromDictionary([&] {
        QVariantMap d = BXOrder::blank().toDictionary();
        d[QStringLiteral("valid")] = 5; // the gateway's integer form
        return d;
    }());
    ASSERT_TRUE(back && back->create);

    const auto numberId = BXPayType::fromDictionary({{QStringLiteral("pay_type"), QStringLiteral("WX")}, {QStringLiteral("pay_id"), 7}});
    EXPECT_EQ(numberId->pay_id, 0);
    const auto textId = BXPayType::fromDictionary({{QStringLiteral("pay_type"), QStringLiteral("WX")},
                                                   {QStringLiteral("pay_id"), QStringLiteral(" 7x")},
                                                   {QStringLiteral("is_url"), 0}});
    EXPECT_EQ(textId->pay_id, 7);
    EXPECT_EQ(textId->isUrl, false);
    EXPECT_FALSE(numberId->isUrl);
    EXPECT_FALSE(BXPayType::fromDictionary({{QStringLiteral("pay_id"), QStringLiteral("7")}}));
    // The platform's in-app purchase cannot be paid with here.
    const auto iap = BXPayType::fromDictionary({{QStringLiteral("pay_type"), QStringLiteral("iap")}});
    EXPECT_TRUE(iap->isIAP());
    EXPECT_FALSE(iap->isAvailable());
}

TEST(GatewayOrderRecord, StatusesAsTextOrNumber)
{
    struct Row
    {
        QVariant data;
        std::optional<qint64> status;
    };
    // "data" is a text holding an object whose "status" is a text; numbers,
    // objects in place of the text and other types are no state.
    const Row rows[] = {
        {QStringLiteral("{\"status\":\"9\"}"), 9},
        {QStringLiteral("{\"status\":\" +9\"}"), 9},
        {QStringLiteral("{\"status\":\"12abc\"}"), 12},
        {QStringLiteral("{\"status\":\"-3\"}"), -3},
        {QStringLiteral("{\"status\":\"\"}"), 0},
        {QStringLiteral("{\"status\":\"99999999999999999999\"}"), std::numeric_limits<qint64>::max()},
        {QString::fromUtf8("{\"status\":\"\u0669\"}"), 0},     // Arabic-Indic nine
        {QString::fromUtf8("{\"status\":\"\uff19\"}"), 0},     // full-width nine
        {QString::fromUtf8("{\"status\":\"\u0969\"}"), 0},     // Devanagari three
        {QStringLiteral("{\"status\":9}"), std::nullopt},
        {QStringLiteral("{\"status\":1e19}"), std::nullopt},
        {QVariantMap{{QStringLiteral("status"), QStringLiteral("9")}}, std::nullopt},
        {QStringLiteral("not json"), std::nullopt},
        {QStringLiteral("[\"9\"]"), std::nullopt},
        {QStringLiteral("{\"status\":null}"), std::nullopt},
        {42, std::nullopt},
        {1e19, std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(BuyVM::statusOf({{QStringLiteral("data"), row.data}}), row.status) << row.data.toString().toStdString();
    // Only 9 means something: every other state reads as waiting.
    for (const qint64 status : {qint64(0), qint64(1), qint64(3), qint64(4), qint64(77), qint64(-5)})
        EXPECT_EQ(BXOrderStatus::text(status), BXOrderStatus::text(BXOrderStatus::waiting)) << status;
    EXPECT_NE(BXOrderStatus::text(BXOrderStatus::waiting), BXOrderStatus::text(BXOrderStatus::paid));
}

class GatewayGui : public PurchaseFixture
{
protected:
    struct Created
    {
        bool done = false;
        std::optional<BXOrder> order;
        std::optional<BuyVM::Error> error;
    };
    Created create(const QString &orderId, qint64 price = 1999, const QString &type = QStringLiteral("ALIPAY"))
    {
        Created created;
        BuyVM::shared().createOrder(QStringLiteral("1"), price, orderId, QStringLiteral("月卡"), type, std::nullopt,
                                    [&created](const std::optional<BXOrder> &order, const std::optional<BuyVM::Error> &error) {
                                        created.done = true;
                                        created.order = order;
                                        created.error = error;
                                    });
        wait([&] { return created.done; });
        return created;
    }
};

TEST_F(GatewayGui, OrderCreationAndItsRefusals)
{
    // The order is the gateway's business: made whether or not anybody is
    // signed in, for the gateway settings' user.
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "nobody signed in");
        if (signedIn)
            signIn();
        const QString id = signedIn ? QStringLiteral("VT2") : QStringLiteral("VT1");
        Created created = create(id);
        ASSERT_TRUE(created.order) << (created.error ? created.error->description.toStdString() : "");
        ASSERT_TRUE(created.order->create);
        EXPECT_EQ(created.order->create->trust, QString::fromStdString(gateway->baseUrl() + "/pay/") + id);
        EXPECT_EQ(created.order->create->orderId, id);
        EXPECT_EQ(created.order->create->valid, 0.0);
        EXPECT_EQ(created.order->start.originOrderId, id);
        EXPECT_EQ(created.order->start.uid, BXPay::shared().originUserId);
        EXPECT_EQ(created.order->start.appId, BXPay::shared().appId);
        EXPECT_TRUE(created.order->type.isEmpty());
        EXPECT_EQ(created.order->status, 0);
        FakeGateway::Order kept;
        ASSERT_TRUE(gateway->order(id.toStdString(), &kept));
        EXPECT_EQ(kept.price, 1999);
        EXPECT_EQ(kept.remark, "月卡");
        EXPECT_EQ(kept.uid, BXPay::shared().originUserId.toStdString());
        const nlohmann::json sent = nlohmann::json::parse(gateway->requests().back().data);
        EXPECT_EQ(sent["pay_order_id"], "-1");
        EXPECT_EQ(sent["extend"], "iPhone");
        EXPECT_EQ(sent["is_page"], 0);
    }

    gateway->setOmitPayAddress(true);
    Created noAddress = create(QStringLiteral("VT3"));
    EXPECT_FALSE(noAddress.order);
    ASSERT_TRUE(noAddress.error);
    EXPECT_EQ(noAddress.error->kind, BuyVM::QueryError::noPayAddress);
    gateway->setOmitPayAddress(false);

    gateway->setCreateErrorCode(201);
    Created rejected = create(QStringLiteral("VT4"));
    EXPECT_FALSE(rejected.order);
    ASSERT_TRUE(rejected.error);
    EXPECT_EQ(rejected.error->kind, BuyVM::QueryError::refused);
    gateway->setCreateErrorCode(0);

    // A wrong key: the gateway refuses the signature.
    BXPay::shared().appKey = QStringLiteral("ffffffffffffffffffffffffffffffff");
    Created badKey = create(QStringLiteral("VT5"));
    EXPECT_FALSE(badKey.order);
    EXPECT_EQ(gateway->requests().back().rejection, "sign");
}

TEST_F(GatewayGui, ThePaymentAddressIsKeptAsTheGatewaySentIt)
{
    // Whatever its scheme: the record only carries it (a QR code shows it, a
    // web page's navigation decision takes it); nothing here opens it.
    const char *addresses[] = {
        "https://pay.example/cashier?id=1",
        "weixin://wap/pay?prepayid=wx1&package=2",
        "alipays://platformapi/startapp?appId=20000067",
        "file:///etc/passwd",
        "not an address at all",
    };
    int n = 0;
    for (const char *address : addresses) {
        SCOPED_TRACE(address);
        gateway->setPayAddress(address);
        Created created = create(QStringLiteral("VP%1").arg(++n));
        ASSERT_TRUE(created.order) << (created.error ? created.error->description.toStdString() : "");
        ASSERT_TRUE(created.order->create);
        EXPECT_EQ(created.order->create->trust, QString::fromUtf8(address));
    }
}

TEST_F(GatewayGui, TheGatewayClockIsAdoptedOnce)
{
    signIn();
    gateway->setClockOffset(3600); // this client's clock is an hour behind the gateway's
    QSignalSpy failed(&BuyVM::shared(), &BuyVM::orderQueueFaild);
    testenv::StdoutCapture capture;
    Created created = create(QStringLiteral("VT10"));
    // The form body sent and the answer to it are traced; the key never is.
    const QByteArray traced = capture.finish();
    EXPECT_TRUE(traced.contains("POST ----->")) << traced.toStdString();
    EXPECT_TRUE(traced.contains("req strsign=")) << traced.toStdString();
    EXPECT_TRUE(traced.contains("\"pay_url\"")) << traced.toStdString();
    EXPECT_TRUE(traced.contains("Pay req OK")) << traced.toStdString();
    EXPECT_FALSE(traced.contains(gateway->appKey().c_str()));
    ASSERT_TRUE(created.order) << (created.error ? created.error->description.toStdString() : "");
    const auto requests = gateway->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rejection, "time");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_TRUE(requests[1].rejection.empty());
    EXPECT_GT(BuyVM::shared().zeit.load(), 0);
    EXPECT_EQ(failed.count(), 0);
    // Later requests carry the gateway's time at once.
    create(QStringLiteral("VT11"));
    EXPECT_EQ(gateway->requests().size(), 3u);
    EXPECT_TRUE(gateway->requests().back().rejection.empty());
}

TEST_F(GatewayGui, PollReportsPaidOnceAndStops)
{
    signIn();
    const Created created = create(QStringLiteral("VT20"));
    ASSERT_TRUE(created.order);
    QSignalSpy paid(&BuyVM::shared(), &BuyVM::orderPaid);
    QSignalSpy ended(&BuyVM::shared(), &BuyVM::pollEnded);
    QList<qint64> states;
    BuyVM::shared().updateStateEvent = [&states](const BXOrder &, qint64 status) { states.append(status); };
    BuyVM::shared().startPolling(*created.order);
    // Slow answers: at most one query is out at a time.
    gateway->setQueryDelayMs(1500);
    tick(1000);
    EXPECT_TRUE(BuyVM::shared().isQueryInFlight());
    tick(3000);
    EXPECT_TRUE(wait([&] { return !states.isEmpty(); }));
    EXPECT_EQ(gateway->maxQueriesAtOnce(), 1);
    EXPECT_EQ(states.first(), BXOrderStatus::waiting);
    gateway->setQueryDelayMs(0);
    ASSERT_TRUE(gateway->markPaid("VT20"));
    EXPECT_TRUE(wait([&] {
        tick(1000);
        return !BuyVM::shared().isPolling();
    }));
    EXPECT_EQ(paid.count(), 1);
    EXPECT_EQ(serviceTimeRefreshes, 1);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(1).toLongLong(), BXOrderStatus::paid);
    // Polled again later (a new poll of the same order), it is not reported twice.
    BuyVM::shared().startPolling(*created.order);
    EXPECT_TRUE(wait([&] {
        tick(1000);
        return !BuyVM::shared().isPolling();
    }));
    EXPECT_EQ(paid.count(), 1);
    EXPECT_EQ(serviceTimeRefreshes, 1);
}

TEST_F(GatewayGui, OnlyAPaidStateEndsThePollBesidesItsTimeLimitAndOwner)
{
    signIn();
    QSignalSpy ended(&BuyVM::shared(), &BuyVM::pollEnded);
    // The states told for the order polled now (a late answer for the one before is its own).
    QString polled;
    QList<qint64> states;
    BuyVM::shared().updateStateEvent = [&](const BXOrder &order, qint64 status) {
        if (order.start.originOrderId == polled)
            states.append(status);
    };
    // States 3 and 4 are told and the poll goes on; so does a paid state
    // given as a number, which is no state at all.
    struct Row
    {
        const char *order;
        std::function<void(FakeGateway &)> change;
        bool asNumber;
        std::optional<qint64> told;
    };
    // However many ticks the answers take, the poll's own time limit stays out of reach.
    BuyVM::shared().pollLimitMs = std::numeric_limits<qint64>::max() / 2;
    const Row rows[] = {
        {"VT30", [](FakeGateway &g) { g.expire("VT30"); }, false, 3},
        {"VT31", [](FakeGateway &g) { g.fail("VT31"); }, false, 4},
        {"VT33", [](FakeGateway &g) { g.markPaid("VT33"); }, true, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.order);
        const Created created = create(QString::fromLatin1(row.order));
        ASSERT_TRUE(created.order);
        row.change(*gateway);
        gateway->setStatusAsNumber(row.asNumber);
        states.clear();
        polled = QString::fromLatin1(row.order);
        const size_t before = gateway->requests().size();
        BuyVM::shared().startPolling(*created.order);
        // Three queries: each answer ended its query and the next tick asked again.
        EXPECT_TRUE(wait([&] {
            tick(1000);
            return gateway->requests().size() >= before + 3;
        }));
        EXPECT_TRUE(BuyVM::shared().isPolling());
        if (row.told)
            EXPECT_TRUE(states.contains(*row.told));
        else
            EXPECT_TRUE(states.isEmpty());
        BuyVM::shared().stopPolling();
    }
    EXPECT_TRUE(ended.isEmpty());
    gateway->setStatusAsNumber(false);
    // A waiting order: the poll gives up at its time limit.
    const Created waiting = create(QStringLiteral("VT32"));
    BuyVM::shared().pollLimitMs = 5000;
    BuyVM::shared().startPolling(*waiting.order);
    tick(6000);
    EXPECT_FALSE(BuyVM::shared().isPolling());
    EXPECT_EQ(ended.last().at(1).toLongLong(), 0);
    // A query the poll sent in its last ticks may still be on its way to the
    // gateway (the manual clock runs ahead of the sockets): it arrives now,
    // not in the count below.
    testenv::waitUntil([] { return false; }, 500);
    // An owner that goes away takes the poll with it.
    auto *owner = new QObject;
    BuyVM::shared().startPolling(*waiting.order, owner);
    EXPECT_TRUE(BuyVM::shared().isPolling());
    delete owner;
    EXPECT_FALSE(BuyVM::shared().isPolling());
    const int queries = gateway->queriesSeen();
    tick(3000);
    EXPECT_EQ(gateway->queriesSeen(), queries);
}

TEST_F(GatewayGui, AnAnswerOfAnyShapeEndsTheRequestAndThePollGoesOn)
{
    signIn();
    // Creation: whatever the gateway answers, the caller hears back.
    const char *shapes[] = {"[1,2]", "[]", "5", "\"text\"", "null", "true"};
    int n = 0;
    for (const char *shape : shapes) {
        SCOPED_TRACE(shape);
        gateway->setRawAnswer(shape);
        const Created created = create(QStringLiteral("VT4%1").arg(n++));
        EXPECT_TRUE(created.done);
        EXPECT_FALSE(created.order);
        EXPECT_TRUE(created.error);
    }
    gateway->setRawAnswer(std::string());
    const Created created = create(QStringLiteral("VT49"));
    ASSERT_TRUE(created.order);

    // The poll: answers of other shapes end each query, the next tick asks
    // again, and once the gateway answers as usual the paid order ends it.
    QSignalSpy paid(&BuyVM::shared(), &BuyVM::orderPaid);
    BuyVM::shared().pollLimitMs = std::numeric_limits<qint64>::max() / 2;
    BuyVM::shared().startPolling(*created.order);
    for (const char *shape : shapes) {
        SCOPED_TRACE(shape);
        gateway->setRawAnswer(shape);
        const size_t before = gateway->requests().size();
        // Two queries more: the answer ended the first, so the poll asked again.
        EXPECT_TRUE(wait([&] {
            tick(1000);
            return gateway->requests().size() >= before + 2;
        }));
        EXPECT_TRUE(BuyVM::shared().isPolling());
    }
    gateway->setRawAnswer(std::string());
    ASSERT_TRUE(gateway->markPaid("VT49"));
    EXPECT_TRUE(wait([&] {
        tick(1000);
        return !BuyVM::shared().isPolling();
    }));
    EXPECT_EQ(paid.count(), 1);
}
