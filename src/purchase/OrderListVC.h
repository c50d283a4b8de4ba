#pragma once

#include <QWidget>
#include <QList>
#include <vector>

#include "BaseVC.h"
#include "PurchaseModels.h"

class FlatButton;
class QLabel;
class QScrollArea;

// One order of the history: number, plan, time, amount, channel and state.
class OrderCell : public QWidget
{
    Q_OBJECT
public:
    explicit OrderCell(QWidget *parent = nullptr);
    OrderModel model;
    void update(const OrderModel &order);
    QLabel *orderNoLabel = nullptr;
    QLabel *setTypeLabel = nullptr;
    FlatButton *timeLabel = nullptr;
    FlatButton *stuLabel = nullptr;
    FlatButton *priceLabel = nullptr;
    FlatButton *typeLabel = nullptr;

    // The state text and its colour for a status code; an unknown code reads neutrally.
    static QString statusText(const QString &code);
    static QColor statusColor(const QString &code);
    static QString channelText(const QString &code);
};

// The user's orders ("mac/User/GetOrderList"), loaded once when the page opens.
class OrderListVC : public BaseVC
{
    Q_OBJECT
public:
    explicit OrderListVC(QObject *parent = nullptr);
    std::vector<OrderModel> dataList;
    const QList<OrderCell *> &cells() const { return m_cells; }
    // Shows orders (what a reply of the list does).
    void showOrders(const std::vector<OrderModel> &orders);

public Q_SLOTS:
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void reload();
    QScrollArea *m_list = nullptr;
    QList<OrderCell *> m_cells;
};
