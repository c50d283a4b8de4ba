#pragma once

#include <QWidget>

class CountDownButton;
class FlatButton;

// The profile panel of the second set (694 x 500, placed at x 106 beside a
// 106-point column): the user card (member id, phone, sign-out, refresh with
// a 10-second cool-down), the two kinds of service time with their renew
// buttons, and entries to coupons, about, mobile download and feedback.
// Everything it shows comes from the user session (LoginManager).
class ZKProfileVC : public QWidget
{
    Q_OBJECT
public:
    explicit ZKProfileVC(QWidget *parent = nullptr);
    ~ZKProfileVC() override;

    FlatButton *IDLabel() const { return m_IDLabel; }
    FlatButton *hintButton() const { return m_hintButton; }
    FlatButton *logoutButton() const { return m_logoutButton; }
    CountDownButton *refreshButton() const { return m_refreshButton; }
    FlatButton *vipTime() const { return m_vipTime; }
    FlatButton *svipTime() const { return m_svipTime; }
    FlatButton *vipButton() const { return m_vipButton; }
    FlatButton *svipButton() const { return m_svipButton; }
    FlatButton *userCard() const { return m_userCard; }
    FlatButton *entry(int index) const { return m_entries.value(index); }

    void updateUI();

public Q_SLOTS:
    void onClickInfo();
    void onClickPhone();
    void onClickVIP();
    void onClickLogout();
    void onClickRefres();
    void onClickCoupon();
    void onClickInvite();
    void onClickAbout();
    void onClickDownload();

protected:
    virtual void setupUI();

private:
    void signInGate();

    FlatButton *m_IDLabel = nullptr;
    FlatButton *m_hintButton = nullptr;
    FlatButton *m_logoutButton = nullptr;
    CountDownButton *m_refreshButton = nullptr;
    FlatButton *m_vipTime = nullptr;
    FlatButton *m_svipTime = nullptr;
    FlatButton *m_vipButton = nullptr;
    FlatButton *m_svipButton = nullptr;
    FlatButton *m_userCard = nullptr;
    QList<FlatButton *> m_entries; // coupons, about, download, feedback
    bool m_refreshing = false;
};
