#pragma once

#include "BaseVC.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class ChangeSecureTextField;
class ChangeTextField;
class FlatButton;

// The purpose of the second set's verification pages.
enum class AccountVerifySourceType : qint8 { register_ = 0, retrieve = 1 };
namespace AccountVerifySource {
// A value from its raw value; none for any other.
std::optional<AccountVerifySourceType> fromRaw(qint8 raw);
} // namespace AccountVerifySource

// What the first step hands to the code step: the phone number without
// blanks and the password as typed.
struct RegisterInfo
{
    QString accountStr;
    QString pswStr;
};

// The first step of the second registration flow and of password retrieval:
// phone number (shown 3-4-4), password and the password again. "next" checks
// that the passwords agree (reported first) and that the number has 11
// characters, then hands over to the code page (CaptchaVC). Its own "sign in"
// link leads to the account sign-in page.
class AccountVerifyVC : public BaseVC
{
    Q_OBJECT
public:
    explicit AccountVerifyVC(QObject *parent = nullptr);
    ~AccountVerifyVC() override;

    AccountVerifySourceType sourceType = AccountVerifySourceType::register_;
    // The title; set before the page is shown (the title label shows it).
    QString pageTitle;

    FlatButton *titleLab() const { return m_titleLab; }
    FlatButton *nextBtn() const { return m_nextBtn; }
    FlatButton *forgetPswBtn() const { return m_forgetPswBtn; }
    FlatButton *loginBtn() const { return m_loginBtn; }
    FlatButton *tipsLab() const { return m_tipsLab; }
    FlatButton *closeBtn() const { return m_closeBtn; }
    ChangeTextField *accountNumTF() const { return m_accountNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; }
    ChangeSecureTextField *pswConfirmTF() const { return m_pswConfirmTF; }

public Q_SLOTS:
    void closeItemDidClick();
    void nextItemDidClick();
    void forgetPswItemDidClick();
    // The "sign in" link (named so by the page's other set).
    void registerItemDidClick();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();
    void setMainButtonEnabled(bool enabled);
    void updateMainButton();

private:
    FlatButton *m_titleLab = nullptr;
    FlatButton *m_nextBtn = nullptr;
    FlatButton *m_forgetPswBtn = nullptr;
    FlatButton *m_loginBtn = nullptr;
    FlatButton *m_tipsLab = nullptr;
    FlatButton *m_closeBtn = nullptr;
    ChangeTextField *m_accountNumTF = nullptr;
    ChangeSecureTextField *m_pswTF = nullptr;
    ChangeSecureTextField *m_pswConfirmTF = nullptr;
};
