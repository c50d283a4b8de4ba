#pragma once

#include <QWidget>

#include <vector>

#include "MessageModel.h"

class RowTable;

// The main window's message table: a "消息" header over the message rows
// (124 high). It shows the messages of MessageManager and follows its changes.
class MsgBackView : public QWidget
{
    Q_OBJECT
public:
    explicit MsgBackView(QWidget *parent = nullptr);
    RowTable *tableView() const { return m_tableView; }
    const std::vector<MessageModel> &dataList() const { return m_dataList; }
    void reload();

private:
    void setupUI();
    RowTable *m_tableView = nullptr;
    std::vector<MessageModel> m_dataList;
};
