#pragma once

#include <QMouseEvent>
#include <QWidget>
#include <QList>
#include <QPointer>
#include <functional>
#include <optional>

#include "BaseVC.h"
#include "PurchaseModels.h"

class FlatButton;
class LayerView;
class PayChannelVC;
class QLabel;
class QScrollArea;

// One item of the buy list: days, description and price in a bordered box.
class BuyCell : public QWidget
{
    Q_OBJECT
public:
    explicit BuyCell(QWidget *parent = nullptr);
    std::function<void(qint64)> rowDidClickBlock;
    qint64 rowIndx = 0;
    LayerView *contentView = nullptr;
    FlatButton *dayLab = nullptr;
    FlatButton *desLab = nullptr;
    QLabel *priceLab = nullptr;
    void configure(BuyItem &item);

public Q_SLOTS:
    void cellDidClick();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The native buy list: the tips text and one row per purchasable item; a
// click on a row opens the payment channel chooser for it.
class BuyView : public QWidget
{
    Q_OBJECT
public:
    explicit BuyView(QWidget *parent = nullptr);
    qreal tableViewHeight = 0;
    qreal tableViewWidth = 320;
    std::optional<BuyListModel> listModel;
    QPointer<PayChannelVC> payChannelVC;
    FlatButton *tips() const { return m_tips; }
    const QList<BuyCell *> &cells() const { return m_cells; }
    void loadList();
    void updateTips();
    void reloadTable();

private:
    void setupUI();
    FlatButton *m_tips = nullptr;
    QScrollArea *m_table = nullptr;
    QList<BuyCell *> m_cells;
};

// The payment channel chooser of one buy-list item: its price and one button
// per channel the service offers; marking a channel only highlights it.
// Channels this system cannot pay with (the platform's in-app purchase) are
// shown as unavailable.
class PayChannelVC : public BaseVC
{
    Q_OBJECT
public:
    explicit PayChannelVC(const BuyItem &rowItem, QObject *parent = nullptr);
    BuyItem rowItem;
    std::optional<PayChannelModel> channelModel;
    QPointer<FlatButton> currentItemBtn;
    QList<FlatButton *> channelBtns;
    FlatButton *priceBtn() const { return m_priceBtn; }
    static QString channelTitle(const QString &code);
    static bool isAvailable(const QString &code);
    // Builds one button per channel of channelModel.
    void layoutChannels();

public Q_SLOTS:
    void closeItemDidClick();
    void itemDidClick(FlatButton *button);

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void loadChannels();
    FlatButton *m_priceBtn = nullptr;
};

// The currently highlighted buy-list box (one in the process).
QPointer<LayerView> &selectedBuyCellContentView();
