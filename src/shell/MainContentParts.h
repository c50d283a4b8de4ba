#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

#include "URLModel.h"

class FlatButton;
class MsgBackView;
class QLabel;
class QWidget;
class RowTable;
class URLView;

// The main page's content parts: the banner-and-links view and the message
// table (placed over the game area, each shown by its switch: the link view
// by the speed/link switch, the message table by the messages tab), the
// three-tab switch with its icons and captions, the main page's own link
// table (rows of 150 x 38 fed by LinkManager), the invitation image, the
// unread-message hint and the spotlight image. Nothing on the page shows the
// tab icons, the link table or the images; they are kept in a hidden holder.
// Owned by the main page. Main thread.
class MainContentParts : public QObject
{
    Q_OBJECT
public:
    MainContentParts(QWidget *page, QObject *parent);

    qint64 selectedItem = 0; // 0 acceleration, 1 messages, 2 account
    bool selectSpeed = true;
    std::vector<URLModel> dataList;

    URLView *urlView() const { return m_urlView; }
    MsgBackView *msgBackView() const { return m_msgBackView; }
    QWidget *accBackView() const { return m_accBackView; }
    QWidget *speedBackView() const { return m_speedBackView; }
    QWidget *myBackView() const { return m_myBackView; }
    RowTable *tableView() const { return m_tableView; }
    QLabel *inviteImage() const { return m_inviteImage; }
    QWidget *messageHintView() const { return m_messageHintView; }
    QLabel *spotLightImage() const { return m_spotLightImage; }
    FlatButton *tabButton(int item) const { return m_tabButtons[item]; }
    FlatButton *tabLabel(int item) const { return m_tabLabels[item]; }
    // The picture name of a tab icon now shown ("xwjiasu", "xwxiaoxisel"...).
    QString tabImageName(int item) const { return m_tabImages[item]; }
    bool inviteImageShown() const { return m_inviteShown; }

    void updateTabs();
    void showSpeed(bool speed);
    void applyRemoteConfig();
    void reloadLinks();
    void updateMessageHint();
    void hideSpotLight();

private:
    QWidget *m_holder = nullptr; // hidden: the parts no control shows
    URLView *m_urlView = nullptr;
    MsgBackView *m_msgBackView = nullptr;
    QWidget *m_accBackView = nullptr;
    QWidget *m_speedBackView = nullptr;
    QWidget *m_myBackView = nullptr;
    RowTable *m_tableView = nullptr;
    QLabel *m_inviteImage = nullptr;
    QWidget *m_messageHintView = nullptr;
    QLabel *m_spotLightImage = nullptr;
    FlatButton *m_tabButtons[3] = {};
    FlatButton *m_tabLabels[3] = {};
    QString m_tabImages[3];
    bool m_inviteShown = false;
};
