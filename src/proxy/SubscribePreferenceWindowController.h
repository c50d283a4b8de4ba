#pragma once

#include "ProxyWindow.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class Subscribe;

// The subscriptions window: the list of subscriptions and four fields for
// the selected one (feed, token, group, link count). Edits change the
// subscriptions in memory at once; OK checks the edited feed address
// (http or https), stores the list and closes. Main thread.
class SubscribePreferenceWindowController : public ProxyWindow
{
    Q_OBJECT
public:
    explicit SubscribePreferenceWindowController(QWidget *parent = nullptr);

    void onOk();
    void onAdd();
    void onDelete();
    void updateButtonState();
    void bindSubscribe(int index);
    QString titleForRow(int row) const;
    void clearInputs();
    static bool feedAddressPasses(const QString &feed);
    Subscribe *editingSubscribe() const;

    QLabel *FeedLabel = nullptr;
    QPushButton *OKButton = nullptr;
    QLineEdit *FeedTextField = nullptr;
    QLineEdit *TokenTextField = nullptr;
    QLineEdit *GroupTextField = nullptr;
    QLineEdit *MaxCountTextField = nullptr;
    QListWidget *SubscribeTableView = nullptr;
    QPushButton *AddSubscribeBtn = nullptr;
    QPushButton *DeleteSubscribeBtn = nullptr;

private:
    void reload();
    void edited();
    int m_editing = -1;
    bool m_filling = false;
};
