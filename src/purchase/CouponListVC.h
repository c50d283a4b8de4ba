#pragma once

#include <QWidget>
#include <QList>
#include <QPointer>

#include "BaseVC.h"
#include "PurchaseModels.h"

class CouponListVC;
class FlatButton;
class QLabel;

enum class CouponType { unuse = 0, used = 1, outdate = 2 };

// A used or expired coupon of the list; the base of the usable row.
class ZKUserCouponEXPItem : public QWidget
{
    Q_OBJECT
public:
    explicit ZKUserCouponEXPItem(QWidget *parent = nullptr);
    static constexpr int kWidth = 250;
    static constexpr int kHeight = 110;
    ZKCouponModel model;
    QPointer<CouponListVC> vc;
    FlatButton *titleButton = nullptr;
    QLabel *midButton = nullptr;
    FlatButton *startTimeButton = nullptr;
    QLabel *headImage = nullptr;
    virtual void update(const ZKCouponModel &coupon);
    void fill(const ZKCouponModel &coupon, const QColor &color);

public Q_SLOTS:
    virtual void onClick();

protected:
    void setupUI();
};

// A usable coupon with "去使用", which closes the list.
class ZKUserCouponNormalItem : public ZKUserCouponEXPItem
{
    Q_OBJECT
public:
    explicit ZKUserCouponNormalItem(QWidget *parent = nullptr);
    FlatButton *useButton = nullptr;
    void update(const ZKCouponModel &coupon) override;

public Q_SLOTS:
    void onClick() override;
};

// The user's coupons in three tabs: usable, used, expired; up to four each.
class CouponListVC : public BaseVC
{
    Q_OBJECT
public:
    explicit CouponListVC(QObject *parent = nullptr);
    CouponType isSelectType = CouponType::unuse;
    ZKCouponListModel couponListModel;
    QList<ZKUserCouponEXPItem *> unUseArr;
    QList<ZKUserCouponEXPItem *> usedArr;
    QList<ZKUserCouponEXPItem *> outdateArr;
    FlatButton *unUseButton = nullptr;
    FlatButton *usedButton = nullptr;
    FlatButton *outdateButton = nullptr;
    QWidget *unuseView = nullptr;
    QWidget *usedView = nullptr;
    QWidget *outdateView = nullptr;
    std::vector<ZKCouponModel> filteredCoupons() const;
    void reloadUI();
    void loadCoupons();

public Q_SLOTS:
    void onClickUnuse();
    void onClickUsed();
    void onClickOutdate();
    void onClickClose();
    void onClickProduct();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    QWidget *setupTab(QList<ZKUserCouponEXPItem *> &rows, bool usable);
    QWidget *m_backView = nullptr;
};

// One coupon picture; a click closes it.
class CouponVC : public BaseVC
{
    Q_OBJECT
public:
    explicit CouponVC(QObject *parent = nullptr);

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
};
