#pragma once

#include <QPointer>

#include "BaseVC.h"
#include "PurchaseModels.h"

class FlatButton;
class HUD;
class PayMethodChoice;

// The confirmation between choosing a plan and paying: the account, the
// plan's name and price, WeChat Pay or Alipay, and "提交订单", which creates
// the order and opens its QR code page. The button is disabled while the
// order request is out.
class PaymentVC : public BaseVC
{
    Q_OBJECT
public:
    explicit PaymentVC(QObject *parent = nullptr);
    ProductModel productModel;
    bool isWechat() const;
    PayMethodChoice *payChoice() const { return m_choice; }
    FlatButton *submitButton() const { return m_submit; }

public Q_SLOTS:
    void onClickSubmit();
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void submitOrder();
    PayMethodChoice *m_choice = nullptr;
    FlatButton *m_submit = nullptr;
    QPointer<HUD> m_loading;
};
