// The purchase pages against the fake service, the fake shop and the fake
// gateway: amounts and discounts, order creation, the coupon race, the
// double-click guards, redeem codes and the order history.

#include "PurchaseFixture.h"

#include <QBuffer>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>

#include <ZXing/ReadBarcode.h>

#include <QTest>
#include <cmath>
#include <thread>

#include "VQNetWork.h"

#include "ChangeTextField.h"
#include "CouponSelectView.h"
#include "KeyCodeVC.h"
#include "OrderListVC.h"
#include "PayCodeVC.h"
#include "PayMethodChoice.h"
#include "PaymentVC.h"
#include "PurchaseUi.h"
#include "QRCode.h"
#include "QVChargeVC.h"
#include "ChargeManager.h"
#include "VIPVC.h"
#include "ZKPayVC.h"

namespace {

std::optional<QString> decode(const QPixmap &pixmap)
{
    const QImage grey = pixmap.toImage().convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return QString::fromStdWString(result.text());
}

} // namespace

TEST(PurchaseTexts, AmountsAndDiscountsShowExactly)
{
    struct Money
    {
        qint64 cents;
        const char *text;
        const char *twoDecimals;
    };
    for (const Money &row : {Money{1999, "19.99", "19.99"}, Money{1900, "19", "19.00"}, Money{1950, "19.50", "19.50"},
                             Money{5, "0.05", "0.05"}, Money{0, "0", "0.00"}, Money{-500, "-5", "-5.00"}}) {
        EXPECT_EQ(PurchaseUi::moneyText(row.cents), QString::fromLatin1(row.text)) << row.cents;
        EXPECT_EQ(PurchaseUi::moneyText2(row.cents), QString::fromLatin1(row.twoDecimals)) << row.cents;
    }
    struct Discount
    {
        double percent;
        const char *text;
    };
    for (const Discount &row : {Discount{85, "8.5"}, Discount{80, "8"}, Discount{75, "7.5"}, Discount{95.5, "9.6"},
                                Discount{-8, "-0.8"}, Discount{-85, "-8.5"}, Discount{1e19, ""}, Discount{-1e300, ""},
                                Discount{std::nan(""), ""}})
        EXPECT_EQ(PurchaseUi::discountText(row.percent), QString::fromLatin1(row.text)) << row.percent;
    ZKCouponModel cash;
    cash.id = 1;
    cash.value = 500;
    cash.desc = QStringLiteral("立减");
    EXPECT_EQ(ZKPayVC::couponText(cash), QStringLiteral("￥5.00 立减"));
    ZKCouponModel discount = cash;
    discount.type = 1;
    discount.value = 85;
    EXPECT_EQ(ZKPayVC::couponText(discount), QStringLiteral("8.5折 立减"));
    EXPECT_EQ(ZKPayVC::couponText(ZKCouponModel()), QStringLiteral("请选择优惠券"));
    ZKProductModel product;
    product.day = 90;
    product.add_day = 7;
    EXPECT_EQ(ZKProductItem::titleText(product), QStringLiteral("90天套餐(送7天)"));
    product.add_day = 0;
    EXPECT_EQ(ZKProductItem::titleText(product), QStringLiteral("90天套餐"));
}

TEST(PurchaseTexts, OrderStatesAndChannelsReadNeutrallyWhenUnknown)
{
    EXPECT_EQ(OrderCell::statusText(QStringLiteral("1")), QStringLiteral("已支付"));
    EXPECT_EQ(OrderCell::statusText(QStringLiteral("5")), QStringLiteral("退款失败"));
    EXPECT_EQ(OrderCell::statusText(QStringLiteral("01")), QStringLiteral("状态未知"));
    EXPECT_EQ(OrderCell::statusText(QString()), QStringLiteral("状态未知"));
    EXPECT_EQ(OrderCell::statusColor(QStringLiteral("2")), QColor(0xee, 0x6e, 0x07));
    EXPECT_EQ(OrderCell::statusColor(QStringLiteral("1")), QColor(0x1b, 0xaf, 0x62));
    EXPECT_EQ(OrderCell::channelText(QStringLiteral("1")), QStringLiteral("支付宝支付"));
    EXPECT_EQ(OrderCell::channelText(QStringLiteral("2")), QStringLiteral("微信支付"));
    EXPECT_EQ(OrderCell::channelText(QString()), QStringLiteral("其他方式"));
}

TEST(PurchaseReplies, NumbersBeyondWhatTheirIntegersHoldMakeABadReply)
{
    const auto order = [](const char *json) { return mapObject<ZKPayOrderModel>(nlohmann::json::parse(json)); };
    for (const char *json : {R"({"money":1e19,"real_money":100})", R"({"money":100,"real_money":-1e19})",
                             R"({"money":9e15,"real_money":-9e15})", R"({"money":1e308})"})
        EXPECT_FALSE(order(json)) << json;
    ASSERT_TRUE(order(R"({"money":1999,"real_money":1499.0})"));
    EXPECT_EQ(order(R"({"money":1999,"real_money":1499.0})")->realMoney, 1499);

    const auto coupons = [](const char *coupon) {
        return mapObject<ZKCouponListModel>(nlohmann::json::parse(std::string(R"({"coupon_list":[{"id":1,"value":500},)") +
                                                                  coupon + "]}"));
    };
    for (const char *coupon : {R"({"id":2,"value":1e19})", R"({"id":2,"type":1,"value":-1e19})",
                               R"({"id":2,"type":1,"value":1e16})", R"({"id":2,"expire_time":1e19})",
                               R"({"id":2,"created":-1e300})"})
        EXPECT_FALSE(coupons(coupon)) << coupon;
    const auto fine = coupons(R"({"id":2,"type":1,"value":85,"expire_time":1893456000,"created":1577836800})");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->coupon_list.size(), 2u);
}

class PurchasePagesGui : public PurchaseFixture
{
protected:
    QWidget *pageView(BaseVC *page) { return page->view(); }
    // The purchase confirmation of a product that takes coupons, shown.
    static ZKPayVC *showConfirmation(qint64 id, qint64 money)
    {
        auto *pay = new ZKPayVC;
        ZKProductModel product;
        product.id = id;
        product.money = money;
        product.is_use_coupon = true;
        pay->productModel = product;
        pay->show(false, true);
        return pay;
    }
};

TEST_F(PurchasePagesGui, PaymentOrderShowsTheGatewayAddressAndIsSentOnce)
{
    signIn();
    auto *payment = new PaymentVC;
    payment->productModel.product_id = QStringLiteral("31");
    payment->productModel.name = QStringLiteral("普通月卡");
    payment->productModel.price = QStringLiteral("19.99");
    payment->show(false, true);
    payment->payChoice()->switchWechat();
    // A double click sends one order.
    payment->submitButton()->click();
    payment->submitButton()->click();
    PayCodeVC *code = nullptr;
    ASSERT_TRUE(wait([&] {
        for (BaseVC *page : BaseVC::presentedPages())
            if ((code = qobject_cast<PayCodeVC *>(page)))
                return true;
        return false;
    }));
    EXPECT_EQ(service->requests("mac/order/pay").size(), 1u);
    EXPECT_EQ(lastParams("mac/order/pay").value(QStringLiteral("pay_type")).toString(), QStringLiteral("2"));
    EXPECT_FALSE(lastParams("mac/order/pay").contains(QStringLiteral("money")));
    const auto orders = shop->orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].amount, 1999); // priced by the shop
    FakeGateway::Order kept;
    ASSERT_TRUE(gateway->order(orders[0].orderId, &kept));
    ASSERT_FALSE(code->qrImage()->pixmap().isNull());
    EXPECT_EQ(decode(code->qrImage()->pixmap()), QString::fromStdString(kept.payUrl));
}

TEST_F(PurchasePagesGui, NoQrCodeForAnAddressThisDeploymentMayNotUse)
{
    auto *code = new PayCodeVC;
    code->createOrderModel.qrcode = QStringLiteral("ftp://pay.example/1");
    code->show(false, true);
    EXPECT_TRUE(code->qrImage()->pixmap().isNull());
    ZKPayQRCodeView view(QStringLiteral("javascript:alert(1)"));
    EXPECT_TRUE(view.qrImage()->pixmap().isNull());
}

TEST_F(PurchasePagesGui, APlanChargeOrderIsCreatedOnceWhileOut)
{
    signIn();
    auto *page = new QVChargeVC;
    page->show(false, true);
    ASSERT_TRUE(wait([&] { return !page->normalView->list.isEmpty(); }));
    // On sale only: "42" is off sale and type "4" belongs to the other tab.
    QStringList shown;
    for (ChargeItemView *item : page->normalView->list)
        shown << item->model.product_id;
    EXPECT_EQ(shown, QStringList({QStringLiteral("41"), QStringLiteral("51")}));
    ASSERT_EQ(page->vipView->list.size(), 1);
    const QString price = page->normalView->list.first()->model.price;
    EXPECT_FALSE(price.isEmpty());
    page->normalView->list.first()->cover()->click();
    page->normalView->list.first()->cover()->click();
    // Once the order is made the page hands over to the payment page and
    // closes itself, possibly before the wait looks again.
    QPointer<QVChargeVC> open(page);
    ASSERT_TRUE(wait([&] { return service->requests("mac/order/pay").size() >= 1 && (!open || !open->isOrdering()); }));
    EXPECT_EQ(service->requests("mac/order/pay").size(), 1u);
    EXPECT_EQ(lastParams("mac/order/pay").value(QStringLiteral("pay_type")).toString(), QStringLiteral("1"));
    // The plan's price goes with the order as its money.
    EXPECT_EQ(lastParams("mac/order/pay").value(QStringLiteral("money")).toString(), price);
    EXPECT_EQ(lastParams("mac/order/pay").value(QStringLiteral("is_discount")).toString(), QStringLiteral("0"));
}

TEST_F(PurchasePagesGui, TheOrderQrPageShowsThePictureTheOrderNames)
{
    // The order names the address of its QR picture; the picture is what shows.
    const QString payAddress = QStringLiteral("https://pay.velto.example/pay/Q7");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QRCode::makeImage(payAddress).save(&buffer, "PNG"));
    service->serveFile("files/qr/Q7.png", png.toStdString(), "image/png");
    auto *code = new PayCodeVC;
    code->createOrderModel.qrcode = service->baseUrl() + QStringLiteral("/files/qr/Q7.png");
    code->show(false, true);
    ASSERT_TRUE(wait([&] { return !code->qrImage()->pixmap().isNull(); }));
    EXPECT_EQ(decode(code->qrImage()->pixmap()), payAddress);
    code->onClickPayOver();
}

TEST_F(PurchasePagesGui, TheScanToPayViewShowsTheOrderAddressAndAsksNobody)
{
    signIn();
    ZKPayVC *pay = showConfirmation(11, 1999);
    pay->buyButton->click();
    ASSERT_TRUE(wait([&] { return !pay->qrViews().isEmpty(); }));
    const auto orders = gateway->orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(decode(pay->qrViews().first()->qrImage()->pixmap()), QString::fromStdString(orders[0].payUrl));
    // Nobody is asked about the order, however long the view shows.
    const size_t asked = gateway->requests().size();
    tick(5000);
    EXPECT_FALSE(BuyVM::shared().isPolling());
    EXPECT_EQ(gateway->requests().size(), asked);
}

TEST_F(PurchasePagesGui, ACouponChangedWhileTheOrderIsMadeKeepsTheOrder)
{
    signIn();
    const QString payAddress = QStringLiteral("https://pay.velto.example/pay/Z1");
    // The order comes late.
    service->route("mac/order/create", [payAddress](const FakeService::Request &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return FakeService::Reply::ok({{"money", 1999}, {"real_money", 1999}, {"day", 30}, {"order_id", "Z1"},
                                       {"pay_url", payAddress.toStdString()}});
    });
    ZKPayVC *pay = showConfirmation(11, 1999);
    pay->buyButton->click();
    // Meanwhile the user picks a coupon.
    pay->couponBox->click();
    CouponSelectView *picker = pay->view()->findChild<CouponSelectView *>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(wait([&] { return !picker->items().isEmpty(); }));
    picker->items().at(0)->select();
    picker->confirmButton()->click();
    ASSERT_TRUE(wait([&] { return !pay->qrViews().isEmpty(); }));
    EXPECT_EQ(decode(pay->qrViews().first()->qrImage()->pixmap()), payAddress);
}

TEST_F(PurchasePagesGui, ALaterCouponChoiceIsNeverOverwrittenByAnEarlierReply)
{
    signIn();
    // The price of coupon 501 comes late; that of 502 at once.
    service->route("mac/order/preview", [](const FakeService::Request &r) {
        const bool slow = r.params.value(QStringLiteral("ticket_id")).toString() == QLatin1String("501");
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return FakeService::Reply::ok({{"money", 5000}, {"real_money", slow ? 4500 : 4250}, {"day", 97},
                                       {"order_id", ""}, {"pay_url", ""}});
    });
    auto *pay = new ZKPayVC;
    ZKProductModel product;
    product.id = 12;
    product.money = 5000;
    product.real_money = 8800;
    product.day = 90;
    product.is_use_coupon = true;
    pay->productModel = product;
    pay->show(false, true);
    EXPECT_EQ(pay->monyInnerLabel->text(), QStringLiteral("￥50.00"));
    ZKCouponModel first;
    first.id = 501;
    first.value = 500;
    ZKCouponModel second;
    second.id = 502;
    second.type = 1;
    second.value = 85;
    pay->couponSelected(first);
    pay->couponSelected(second);
    ASSERT_TRUE(wait([&] { return pay->monyInnerLabel->text() == QStringLiteral("￥42.50"); }));
    EXPECT_TRUE(wait([&] { return service->requests("mac/order/preview").size() == 2; }));
    QTest::qWait(1500); // the late reply of the first choice arrives and is left alone
    EXPECT_EQ(pay->monyInnerLabel->text(), QStringLiteral("￥42.50"));
    EXPECT_EQ(pay->conponRightLabel->text(), QStringLiteral("-￥7.50"));
    EXPECT_EQ(pay->conponInnerLabel->text(), QStringLiteral("8.5折 "));
}

TEST_F(PurchasePagesGui, RefusedCouponAndUnreachableServiceShowTheirMessageAndNoCode)
{
    signIn();
    auto *pay = new ZKPayVC;
    ZKProductModel product;
    product.id = 14; // no coupons for this product
    product.money = 15800;
    product.is_show = 1;
    pay->productModel = product;
    pay->show(false, true);
    EXPECT_EQ(pay->conponInnerLabel->text(), QStringLiteral("暂无优惠券"));
    ZKCouponModel coupon;
    coupon.id = 501;
    pay->couponModel = coupon;
    pay->buyButton->click();
    EXPECT_TRUE(waitForHud(QStringLiteral("优惠券不可用")));
    EXPECT_TRUE(pay->qrViews().isEmpty());
    EXPECT_TRUE(pay->buyButton->isEnabled());
    clearHuds();
    service->stop();
    pay->buyButton->click();
    EXPECT_TRUE(waitForHud(QStringLiteral("网络错误,请重试")));
    EXPECT_TRUE(pay->qrViews().isEmpty());
}

TEST_F(PurchasePagesGui, ACodeIsRedeemedOnce)
{
    signIn();
    auto *page = new KeyCodeVC;
    page->show(false, true);
    page->keyCodeTF()->setText(QString::fromLatin1(FakeShop::kCode30));
    page->submitButton()->click();
    page->submitButton()->click(); // out already: ignored
    ASSERT_TRUE(waitForHud(QStringLiteral("兑换成功"), page->view()));
    EXPECT_EQ(service->requests("mac/User/KeytCode").size(), 1u);
    EXPECT_EQ(paidReports, 1);
    EXPECT_TRUE(page->submitButton()->isEnabled());
    clearHuds();
    page->submitButton()->click();
    ASSERT_TRUE(waitForHud(QStringLiteral("卡密已被使用"), page->view()));
    EXPECT_EQ(paidReports, 1);
    clearHuds();
    page->keyCodeTF()->setText(QString());
    page->submitButton()->click();
    ASSERT_TRUE(waitForHud(QStringLiteral("卡密不存在"), page->view()));
    EXPECT_EQ(lastParams("mac/User/KeytCode").value(QStringLiteral("code")).toString(), QString());

    auto *history = new KeyCodeListVC;
    history->show(false, true);
    ASSERT_TRUE(wait([&] { return history->cells().size() == 1; }));
    EXPECT_FALSE(history->emptyView()->isVisibleTo(history->view()));
    EXPECT_EQ(history->cells().first()->phoneLable->text(), QString::fromLatin1(FakeShop::kCode30));
    EXPECT_EQ(history->cells().first()->timeLabel->text(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

TEST_F(PurchasePagesGui, OrderHistoryShowsEachState)
{
    signIn();
    // Three orders through the charge order request, then paid, failed and left waiting at the gateway.
    for (int i = 0; i < 3; ++i) {
        bool done = false;
        VQNetWork::shared().sendRequest<CreateOrderModel>(
            PurchaseUi::apiUrl(PurchasePath::orderPay), VQNetWork::Method::Post,
            {{QStringLiteral("product_id"), QStringLiteral("31")}, {QStringLiteral("pay_type"), i == 1 ? 2 : 1}},
            [&done](const NetworkResult<CreateOrderModel> &) { done = true; });
        ASSERT_TRUE(wait([&] { return done; }));
    }
    const auto orders = shop->orders();
    ASSERT_EQ(orders.size(), 3u);
    gateway->markPaid(orders[0].orderId);
    gateway->fail(orders[1].orderId);
    auto *list = new OrderListVC;
    list->show(false, true);
    ASSERT_TRUE(wait([&] { return list->cells().size() == 3; }));
    struct Row
    {
        const char *status;
        QColor color;
        const char *channel;
    };
    const Row rows[] = {{"已支付", QColor(0x1b, 0xaf, 0x62), "支付宝支付"},
                        {"支付失败", QColor(0xee, 0x6e, 0x07), "微信支付"},
                        {"待支付", QColor(0x1b, 0xaf, 0x62), "支付宝支付"}};
    for (int i = 0; i < 3; ++i) {
        OrderCell *cell = list->cells().at(i);
        EXPECT_EQ(cell->stuLabel->text(), QString::fromUtf8(rows[i].status)) << i;
        EXPECT_EQ(cell->stuLabel->flatTitleColor(), rows[i].color) << i;
        EXPECT_EQ(cell->typeLabel->text(), QString::fromUtf8(rows[i].channel)) << i;
        EXPECT_EQ(cell->priceLabel->text(), QStringLiteral("￥19.99元")) << i;
    }
    // A reused row loses the orange of a failed order.
    OrderModel paid = list->cells().at(1)->model;
    paid.pay_status = QStringLiteral("1");
    list->cells().at(1)->update(paid);
    EXPECT_EQ(list->cells().at(1)->stuLabel->flatTitleColor(), QColor(0x1b, 0xaf, 0x62));
}

TEST_F(PurchasePagesGui, OrderHistoryShowsTheAmountAsReceived)
{
    // The service's amounts of any form, each shown exactly between the two signs.
    struct Row
    {
        const char *amount;
        const char *shown;
    };
    const Row rows[] = {
        {"12.5", "￥12.5元"},           {"12.500", "￥12.500元"}, {"1,299.00", "￥1,299.00元"},
        {"19.99", "￥19.99元"},         {"0", "￥0元"},           {"-3", "￥-3元"},
        {"1e3", "￥1e3元"},             {"免费", "￥免费元"},     {" 8.80 ", "￥ 8.80 元"},
        {"", "￥元"},
    };
    nlohmann::json list = nlohmann::json::array();
    for (const Row &row : rows)
        list.push_back({{"product_name", "普通月卡"}, {"trade_order_no", "VT1"}, {"pay_amount", row.amount},
                        {"pay_type", "1"}, {"pay_status", "1"}, {"created_at", "2026-12-16 12:00:00"}});
    // An order without the key reads as an empty amount.
    list.push_back({{"product_name", "普通月卡"}, {"trade_order_no", "VT2"}});
    service->route("mac/User/GetOrderList", FakeService::Reply::ok({{"list", list}}));
    auto *orders = new OrderListVC;
    orders->show(false, true);
    ASSERT_TRUE(wait([&] { return orders->cells().size() == std::size(rows) + 1; }));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(orders->cells().at(int(i))->priceLabel->text(), QString::fromUtf8(rows[i].shown)) << rows[i].amount;
    EXPECT_EQ(orders->cells().last()->priceLabel->text(), QStringLiteral("￥元"));
}

TEST_F(PurchasePagesGui, CouponPickerPreselectsAndHandsBackTheChoice)
{
    signIn();
    ZKPayVC *pay = showConfirmation(11, 1999);
    ZKCouponModel held;
    held.id = 502;
    pay->couponModel = held;
    pay->showCouponPicker();
    CouponSelectView *picker = pay->view()->findChild<CouponSelectView *>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(wait([&] { return picker->items().size() == 4; }));
    EXPECT_EQ(picker->currentItem.id, 502);
    EXPECT_TRUE(picker->items().at(1)->hotImage->isVisibleTo(picker));
    picker->items().at(0)->select();
    EXPECT_EQ(picker->currentItem.id, 501);
    picker->selectNoCoupon();
    EXPECT_EQ(picker->currentItem.id, -1);
    picker->items().at(0)->select();
    picker->confirmButton()->click();
    EXPECT_EQ(pay->couponModel.id, 501);
    ASSERT_TRUE(wait([&] { return pay->monyInnerLabel->text() == QStringLiteral("￥14.99"); }));
    EXPECT_EQ(pay->conponRightLabel->text(), QStringLiteral("-￥5.00"));
}
