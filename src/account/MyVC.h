#pragma once

#include "BaseVC.h"

class ChangeTextField;
class FlatButton;
class QLabel;

// The account page (181 x 257): the account, the service expiry, the user's
// own invitation code with a share action, the binding of somebody else's
// code, entries to the service-time records and the activity rules, the
// password reset, a refresh and sign-out. It follows GetUserInfoSuccess.
class MyVC : public BaseVC
{
    Q_OBJECT
public:
    explicit MyVC(QObject *parent = nullptr);
    ~MyVC() override;

    QLabel *lineLabel() const { return m_lineLabel; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QLabel *inviteLabel() const { return m_inviteLabel; }
    FlatButton *signButton() const { return m_signButton; }
    FlatButton *commitInviteButton() const { return m_commitInviteButton; }
    ChangeTextField *codeTF() const { return m_codeTF; }
    FlatButton *button(const QString &title) const;
    FlatButton *ruleButton() const { return m_ruleButton; }
    FlatButton *closeButton() const { return m_closeButton; }
    bool isBinding() const { return m_binding; }

    // The expiry line's value: "已到期，请充值" or the date on a 12-hour clock.
    static QString expiryText(const QString &serverExpireTime, qint64 nowSeconds);
    // The text put on the pasteboard by "分享".
    static QString shareText(const QString &websiteHost, const QString &inviteCode);

    void updateExpiryLabel();
    void updateSignAndInviteState();
    void shareInviteCode();
    void bindInviteCode();
    void confirmLogout();

public Q_SLOTS:
    void onClickClose();
    void onClickReset();
    void onClickSign();
    void onClickCharge();
    void onClickCopy();
    void onClickRule();
    void onClickCommitInvite();
    void onClickTimeUpdate();
    void onClickInviteLog();
    void onClickLogout();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();

private:
    QLabel *m_lineLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QLabel *m_inviteLabel = nullptr;
    QLabel *m_commitInviteLabel = nullptr;
    QLabel *m_timeUpdateLabel = nullptr;
    QLabel *m_ruleLabel = nullptr;
    FlatButton *m_signButton = nullptr;
    FlatButton *m_commitInviteButton = nullptr;
    FlatButton *m_ruleButton = nullptr;
    FlatButton *m_closeButton = nullptr;
    ChangeTextField *m_codeTF = nullptr;
    QList<FlatButton *> m_smallButtons;
    bool m_binding = false;
};
