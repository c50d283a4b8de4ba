#pragma once

#include <QWidget>
#include <QPointer>
#include <functional>

#include "BXOrder.h"
#include "BaseVC.h"
#include "PurchaseModels.h"

class CouponSelectView;
class FlatButton;
class QLabel;

// The scan-to-pay view over the purchase confirmation: the order's payment
// address as a QR code and the order's state; the gateway is polled while it
// is shown, and a paid order refreshes the service time.
class ZKPayQRCodeView : public QWidget
{
    Q_OBJECT
public:
    explicit ZKPayQRCodeView(const QString &url, const QString &orderId = QString(), qint64 price = 0,
                             QWidget *parent = nullptr);
    ~ZKPayQRCodeView() override;
    QString url;
    QString orderId;
    QLabel *qrImage() const { return m_qr; }
    FlatButton *statusLabel() const { return m_status; }

public Q_SLOTS:
    void onClickClose();

private:
    QLabel *m_qr = nullptr;
    FlatButton *m_status = nullptr;
};

// The confirmation of a VIP product purchase: the product, a coupon choice,
// the price to pay as the service computes it, and "去支付", which creates
// the order and shows its QR code. A reply for an older coupon choice never
// overwrites a newer one; "去支付" is disabled while its request is out.
class ZKPayVC : public BaseVC
{
    Q_OBJECT
public:
    explicit ZKPayVC(QObject *parent = nullptr);
    ZKProductModel productModel;
    ZKCouponModel couponModel;

    FlatButton *monyInnerLabel = nullptr;
    FlatButton *productInnerLabel = nullptr;
    FlatButton *conponInnerLabel = nullptr;
    FlatButton *conponRightLabel = nullptr;
    FlatButton *originMoneyInnerLabel = nullptr;
    FlatButton *buyButton = nullptr;
    FlatButton *couponBox = nullptr;

    void showCouponPicker();
    void couponSelected(const ZKCouponModel &coupon);
    // create false: a price for the current choice; true: the order itself.
    void requestOrder(bool create, std::function<void(const ZKPayOrderModel &)> completion);
    static QString couponText(const ZKCouponModel &coupon);
    QList<ZKPayQRCodeView *> qrViews() const;

public Q_SLOTS:
    void onClickClose();
    void onClickCoupon();
    void onClickBuy();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    quint64 m_priceGeneration = 0;
};
