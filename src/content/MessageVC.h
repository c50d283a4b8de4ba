#pragma once

#include <vector>

#include "BaseVC.h"
#include "MessageModel.h"

class FlatButton;
class RowTable;

// The message window (181 x 268): a bordered page with a "消息" strip and a
// close mark over the message rows (90 high), the messages of MessageManager.
class MessageVC : public BaseVC
{
    Q_OBJECT
public:
    explicit MessageVC(QObject *parent = nullptr);
    RowTable *tableView() const { return m_tableView; }
    const std::vector<MessageModel> &dataList() const { return m_dataList; }
    bool switchNormal = true;

public Q_SLOTS:
    void onClickClose();

protected:
    void viewDidLoad() override;

private:
    void setupUI();
    void reload();
    RowTable *m_tableView = nullptr;
    FlatButton *m_normalButton = nullptr;
    FlatButton *m_deluxeButton = nullptr;
    std::vector<MessageModel> m_dataList;
};
