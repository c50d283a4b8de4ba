#pragma once

#include <QWidget>

#include <vector>

#include "BaseVC.h"
#include "InviteLogModel.h"
#include "MessageModel.h"

class FlatButton;
class RowTable;

// One row of the invitation log: the invitee's phone, the outcome and the day.
class InviteLogCell : public QWidget
{
    Q_OBJECT
public:
    explicit InviteLogCell(QWidget *parent = nullptr);
    void setModel(const InviteLogModel &model);
    FlatButton *phoneLable() const { return m_phoneLable; }
    FlatButton *hintLabel() const { return m_hintLabel; }
    FlatButton *timeLabel() const { return m_timeLabel; }
    MessageModel model;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    FlatButton *m_phoneLable = nullptr;
    FlatButton *m_hintLabel = nullptr;
    FlatButton *m_timeLabel = nullptr;
};

// The invitation log (181 x 175): a bordered page with a "邀请记录" strip and
// a close mark over rows of 15 points, one per invitation of
// "mac/User/InviteLog", asked once when the view loads. Main thread.
class InviteLogVC : public BaseVC
{
    Q_OBJECT
public:
    explicit InviteLogVC(QObject *parent = nullptr);
    RowTable *tableView() const { return m_tableView; }
    const std::vector<InviteLogModel> &dataList() const { return m_dataList; }
    bool switchNormal = true;

public Q_SLOTS:
    void onClickClose();

protected:
    void viewDidLoad() override;

private:
    void setupUI();
    void request();
    RowTable *m_tableView = nullptr;
    std::vector<InviteLogModel> m_dataList;
};
