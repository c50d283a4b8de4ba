#pragma once

#include <QWidget>
#include <QList>
#include <QPointer>
#include <functional>

#include "BaseVC.h"
#include "PurchaseModels.h"

class ChargeMidView;
class FlatButton;
class PayMethodChoice;
class QLabel;
class QVChargeVC;

// One plan picture of the plan charge page; a click orders the plan.
class ChargeItemView : public QWidget
{
    Q_OBJECT
public:
    explicit ChargeItemView(QWidget *parent = nullptr);
    QVProductModel model;
    std::function<void(const QVProductModel &)> actionBlock = [](const QVProductModel &) {};
    QLabel *picture() const { return m_picture; }
    FlatButton *cover() const { return m_cover; }

private:
    QLabel *m_picture = nullptr;
    FlatButton *m_cover = nullptr;
};

// One tab's row of plans: VIP plans (type "2") or pausable plans ("4"), on sale only.
class ChargeMidView : public QWidget
{
    Q_OBJECT
public:
    explicit ChargeMidView(QWidget *parent = nullptr);
    QPointer<QVChargeVC> vc;
    QList<ChargeItemView *> list;
    bool isNormal = true;
    void setup();
};

// The plan charge page: VIP and pausable plans in two tabs, WeChat Pay or
// Alipay; a click on a plan orders it and opens its QR code page. While an
// order is being created further clicks are ignored.
class QVChargeVC : public BaseVC
{
    Q_OBJECT
public:
    explicit QVChargeVC(QObject *parent = nullptr);
    bool isNormal = true;
    ChargeMidView *normalView = nullptr;
    ChargeMidView *vipView = nullptr;
    FlatButton *lineLabel = nullptr;
    FlatButton *pingLabel = nullptr;
    PayMethodChoice *payChoice = nullptr;
    bool isWechat() const;
    bool isOrdering() const { return m_ordering; }
    void order(const QVProductModel &plan);
    void loadPlans();
    void updateTabs();

public Q_SLOTS:
    void onClickClose();
    void onClickNormal();
    void onClickVIP();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    bool m_ordering = false;
};
