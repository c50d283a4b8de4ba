#pragma once

#include <QPointer>
#include <QString>

#include <optional>

#include "BXOrder.h"
#include "WebVC.h"

class HUD;

// The web page on which a purchase is paid. Every page it loads itself
// carries the order to be paid (headers orderNumber, remark, price,
// deviceOs); the payment site's return link (an address holding
// "bxpay://lorin" anywhere) becomes an order at the payment gateway, which is
// handed to the creator (complete) and polled, while a link that repeats the
// current order is refused and not followed (the page says so and closes);
// the WeChat payment link (an address holding "weixin://wap/pay") is caught
// and starts the poll of the last order. Both are taken from the page's main
// frame, also when the page asks for them in a new window; no address of
// another scheme is handed to another program. The poll belongs to the
// gateway client: it goes on after the page is closed, until the order is
// paid, its QR dialog closes or the poll's time limit.
class PayWebVC : public WebVC
{
    Q_OBJECT
public:
    PayWebVC(const QString &url, const QString &intentOrderId, qint64 intentPrice, const QString &uid,
             QObject *parent = nullptr);
    ~PayWebVC() override;

    QString uid;
    qint64 intentPrice = 0;
    QString intentOrderId;
    QString currentOrderId;
    QPointer<HUD> hud;

    QNetworkRequest makeRequest(QNetworkRequest request) override;
    bool isCreating() const { return m_creating; }

    // Whether an address holds the return link's or the WeChat link's marker.
    static bool isReturnLink(const QUrl &url);
    static bool isWeChatLink(const QUrl &url);
    // An address that is no web address (a payment address of another
    // scheme) goes to the navigation decision as the web view would send it.
    void loadURL() override;
    // The last order created from any payment page.
    static std::optional<BXOrder> &currentPayOrder();

protected:
    void viewDidLoad() override;
    std::optional<bool> ownDecision(const QUrl &url, bool isMainFrame) override;
    void newWindowRequested(const QUrl &url, WebNavigationType type) override;

private:
    void handleWeChatLink();
    // Asks the gateway for the link's order; false: the link repeats the
    // current order and is refused.
    bool handleReturnLink(const QUrl &url);
    void orderCreated(const std::optional<BXOrder> &order, const QString &orderId, const QString &payType,
                      bool noPayAddress);
    void closeLater();
    bool m_creating = false;
};
