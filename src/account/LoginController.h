#pragma once

#include "BaseVC.h"

class ChangeSecureTextField;
class ChangeTextField;
class FlatButton;

// The sign-in page of the second set of account pages: a phone number shown
// in groups (3-4-4), a password, the sign-in button, a red hint line, and
// links to password retrieval and registration. A successful sign-in makes
// the returned record the user of UserManager, hands it to the opener's
// completion (under VCCompleteKey, as a QVariant of UserInfo), closes the
// page and posts "login". Closing hands the completion no dictionary.
//
// The button is enabled only for an 11-character number and a password, and
// not while a request is out. Return sends as soon as the number has its 11
// characters, with or without a password (not while a request is out).
class LoginController : public BaseVC
{
    Q_OBJECT
public:
    explicit LoginController(QObject *parent = nullptr);
    ~LoginController() override;

    FlatButton *loginBtn() const { return m_loginBtn; }
    FlatButton *forgetPswBtn() const { return m_forgetPswBtn; }
    FlatButton *registerBtn() const { return m_registerBtn; }
    FlatButton *tipsLab() const { return m_tipsLab; }
    FlatButton *closeBtn() const { return m_closeBtn; }
    ChangeTextField *accountNumTF() const { return m_accountNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; }
    bool isMainBtnEnable() const { return m_isMainBtnEnable; }
    bool isRequesting() const { return m_requesting; }

public Q_SLOTS:
    void closeItemDidClick();
    void loginItemDidClick();
    void forgetPswItemDidClick();
    void registerItemDidClick();
    // The sign-in (the button's action and Return). Not named login(): that
    // is the base's hook for the "login" notification.
    void signIn();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();
    void setLoginButtonEnabled(bool enabled);
    void checkInput();

private:
    void openVerify(bool retrieve);

    FlatButton *m_loginBtn = nullptr;
    FlatButton *m_forgetPswBtn = nullptr;
    FlatButton *m_registerBtn = nullptr;
    FlatButton *m_tipsLab = nullptr;
    FlatButton *m_closeBtn = nullptr;
    ChangeTextField *m_accountNumTF = nullptr;
    ChangeSecureTextField *m_pswTF = nullptr;
    bool m_isMainBtnEnable = false;
    bool m_requesting = false;
};
