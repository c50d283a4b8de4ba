#pragma once

#include <QLineEdit>
#include <QList>
#include <QPointer>

#include "BaseVC.h"
#include "PurchaseModels.h"

class FlatButton;
class LayerView;
class MouseAbleButton;
class QLabel;
class VIPVC;

// One product card of the VIP page: days, price, list price, "立即购买" and
// a coupon badge; a click anywhere opens the purchase confirmation.
class ZKProductItem : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 126;
    static constexpr int kHeight = 188;
    explicit ZKProductItem(QWidget *parent = nullptr);
    ZKProductModel model;
    QPointer<VIPVC> vc;
    FlatButton *titleButton = nullptr;
    QLabel *midButton = nullptr;
    FlatButton *bottomLeftButton = nullptr;
    FlatButton *originTf = nullptr;
    FlatButton *buyButton = nullptr;
    MouseAbleButton *actionButton = nullptr;
    QLabel *couponHintImage = nullptr;
    void update(const ZKProductModel &product);
    void showPay();
    void setBorder(qreal width);
    // "30天套餐", "90天套餐(送7天)".
    static QString titleText(const ZKProductModel &product);

private:
    LayerView *m_strike = nullptr;
};

// The VIP product page: the normal and SVIP tiers in two tabs, up to four
// product cards each, and a banner opening the rights comparison. It loads
// its products once, when it is built. A plain view in a host of the main
// window's size.
class VIPVC : public QWidget
{
    Q_OBJECT
public:
    explicit VIPVC(QWidget *parent = nullptr);
    bool isSelectNormal = true;
    ZKProductListModel model;
    QList<ZKProductItem *> normalArr;
    QList<ZKProductItem *> svipArr;
    FlatButton *normalButton() const { return m_normalButton; }
    FlatButton *dulexButton() const { return m_dulexButton; }
    QWidget *normalView() const { return m_normalView; }
    QWidget *dulexView() const { return m_dulexView; }
    void refresh();
    void loadProducts();

public Q_SLOTS:
    void onClickNormal();
    void onClickDulex();
    void onClickRight();

private:
    void setupUI();
    QWidget *setupTier(QList<ZKProductItem *> &cards, const QString &banner);
    FlatButton *m_normalButton = nullptr;
    LayerView *m_normalSep = nullptr;
    FlatButton *m_dulexButton = nullptr;
    LayerView *m_dulexSep = nullptr;
    QWidget *m_normalView = nullptr;
    QWidget *m_dulexView = nullptr;
};

// The rights comparison over the whole window; a click closes it.
class VIPRightVC : public BaseVC
{
    Q_OBJECT
public:
    explicit VIPRightVC(QObject *parent = nullptr);

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
};

// A text field with a line 3 points above its bottom.
class LineTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit LineTextField(QWidget *parent = nullptr);
    QColor lineColor;

protected:
    void paintEvent(QPaintEvent *event) override;
};
