#pragma once

#include <QWidget>
#include <QList>
#include <QPointer>
#include <functional>
#include <vector>

#include "BaseVC.h"
#include "PurchaseModels.h"

class FlatButton;
class QLabel;
class QScrollArea;

// One plan row of the charge page: the plan's picture; a click anywhere on it chooses the plan.
class ChargeCell : public QWidget
{
    Q_OBJECT
public:
    explicit ChargeCell(QWidget *parent = nullptr);
    ProductModel model;
    std::function<void(const ProductModel &)> actionBlock = [](const ProductModel &) {};
    void configure(const ProductModel &product);
    QLabel *image() const { return m_image; }
    FlatButton *cover() const { return m_cover; }

private:
    QLabel *m_image = nullptr;
    FlatButton *m_cover = nullptr;
};

// The charge page: normal and deluxe plans in two tabs; choosing a plan
// closes the page and opens the payment page. "订单" opens the order history
// over it; "卡密兑换" closes it and opens the redeem page.
class ChargeVC : public BaseVC
{
    Q_OBJECT
public:
    explicit ChargeVC(QObject *parent = nullptr);
    std::vector<ProductModel> dataList;
    bool switchNormal = true;

    FlatButton *normalButton() const { return m_normalButton; }
    FlatButton *deluxeButton() const { return m_deluxeButton; }
    FlatButton *detailLabel() const { return m_detailLabel; }
    FlatButton *notice() const { return m_notice; }
    const QList<ChargeCell *> &cells() const { return m_cells; }
    void choosePlan(const ProductModel &plan);

public Q_SLOTS:
    void switchToNormal();
    void switchToDeluxe();
    void onClickOrder();
    void onClickKeyCode();
    void onClickClose();
    void reloadProducts();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void updateTabs();
    QScrollArea *m_list = nullptr;
    FlatButton *m_normalButton = nullptr;
    FlatButton *m_deluxeButton = nullptr;
    FlatButton *m_detailLabel = nullptr;
    FlatButton *m_notice = nullptr;
    QList<ChargeCell *> m_cells;
};
