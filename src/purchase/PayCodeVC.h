#pragma once

#include "BaseVC.h"
#include "PurchaseModels.h"

class FlatButton;
class QLabel;

// The page with the payment QR code of an order of the service: a back
// arrow, the order's payment address as a QR code and "已完成支付". Leaving
// by the arrow or the button refreshes the service time, so that a paid
// order shows in the account.
class PayCodeVC : public BaseVC
{
    Q_OBJECT
public:
    explicit PayCodeVC(QObject *parent = nullptr);
    QVOrderModel createOrderModel;
    bool isWechat = true;

    QLabel *qrImage() const { return m_qrImage; }
    FlatButton *backButton() const { return m_back; }
    FlatButton *payOverButton() const { return m_payOver; }

public Q_SLOTS:
    void onClickClose();
    void onClickPayOver();
    void onClickCancel();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    QLabel *m_qrImage = nullptr;
    FlatButton *m_back = nullptr;
    FlatButton *m_payOver = nullptr;
};
