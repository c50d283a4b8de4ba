#pragma once

#include <QWidget>
#include <QList>
#include <QPointer>

#include "PurchaseModels.h"

class CouponSelectView;
class FlatButton;
class QLabel;
class QScrollArea;
class ZKPayVC;

// One coupon of the picker; the check mark shows the chosen one.
class ZKCouponItem : public QWidget
{
    Q_OBJECT
public:
    explicit ZKCouponItem(QWidget *parent = nullptr);
    ZKCouponModel model;
    QPointer<CouponSelectView> vc;
    FlatButton *titleButton = nullptr;
    QLabel *midButton = nullptr;
    FlatButton *startTimeButton = nullptr;
    QLabel *hotImage = nullptr;
    void update(const ZKCouponModel &coupon);
    void select();
};

// The overlay in which the user picks one coupon for the purchase
// confirmation, or none; closing it hands the choice to the confirmation.
class CouponSelectView : public QWidget
{
    Q_OBJECT
public:
    explicit CouponSelectView(QWidget *parent = nullptr);
    qint64 lastSelectID = -1;
    QPointer<ZKPayVC> vc;
    ZKCouponListModel model;
    ZKCouponModel currentItem;
    QLabel *hotImage = nullptr;
    QLabel *noImage = nullptr;
    const QList<ZKCouponItem *> &items() const { return m_items; }
    FlatButton *noCouponButton() const { return m_noCoupon; }
    FlatButton *confirmButton() const { return m_confirm; }

    void loadCoupons();
    void refresh();
    void selectNoCoupon();
    void selectCoupon(qint64 id);
    void close();

private:
    void setupUI();
    QScrollArea *m_list = nullptr;
    QList<ZKCouponItem *> m_items;
    FlatButton *m_noCoupon = nullptr;
    FlatButton *m_confirm = nullptr;
};

// The value of a coupon as two runs: "￥" and the amount, or the discount and "折".
struct CouponValueText
{
    QString first;
    QString second;
    bool amount = true;
    static CouponValueText of(const ZKCouponModel &coupon);
};
// "yyyy.MM.dd HH:mm" of Unix seconds in the local time.
QString couponDate(double seconds);
