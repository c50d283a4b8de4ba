#pragma once

#include <QWidget>
#include <QList>
#include <functional>
#include <vector>

#include "BaseVC.h"
#include "PurchaseModels.h"

class ChangeTextField;
class FlatButton;
class QScrollArea;

// The redeem page: a code field and "提交"; the service's answer shows in a
// HUD, and a redeemed code refreshes the service time. "卡密订单" opens the
// history over it. The button is disabled while the request is out.
class KeyCodeVC : public BaseVC
{
    Q_OBJECT
public:
    explicit KeyCodeVC(QObject *parent = nullptr);
    ChangeTextField *keyCodeTF() const { return m_field; }
    FlatButton *submitButton() const { return m_submit; }
    void submitCode(std::function<void()> success);

public Q_SLOTS:
    void onClickSubmit();
    void onClickKeyCodeLog();
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    ChangeTextField *m_field = nullptr;
    FlatButton *m_submit = nullptr;
};

// One redeemed code: code, type, day of use.
class KeyCodeCell : public QWidget
{
    Q_OBJECT
public:
    explicit KeyCodeCell(QWidget *parent = nullptr);
    void configure(const KeyCodeModel &record);
    FlatButton *phoneLable = nullptr;
    FlatButton *hintLabel = nullptr;
    FlatButton *timeLabel = nullptr;
};

// The codes the user redeemed ("mac/User/KeyList"), loaded once.
class KeyCodeListVC : public BaseVC
{
    Q_OBJECT
public:
    explicit KeyCodeListVC(QObject *parent = nullptr);
    std::vector<KeyCodeModel> dataList;
    QWidget *emptyView() const { return m_emptyView; }
    const QList<KeyCodeCell *> &cells() const { return m_cells; }
    // Shows records (what a reply of the history does).
    void showHistory(const std::vector<KeyCodeModel> &records);

public Q_SLOTS:
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void loadHistory();
    QScrollArea *m_list = nullptr;
    QWidget *m_emptyView = nullptr;
    QList<KeyCodeCell *> m_cells;
};
