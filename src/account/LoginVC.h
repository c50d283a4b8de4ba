#pragma once

#include "BaseVC.h"

class ChangeSecureTextField;
class ChangeTextField;
class FlatButton;

// The password sign-in page: account (phone number or e-mail) and password.
// A successful sign-in runs the action the opener left pending with the
// session and closes the page; the "验证码登录" button switches to the code
// sign-in page.
class LoginVC : public BaseVC
{
    Q_OBJECT
public:
    explicit LoginVC(QObject *parent = nullptr);
    ~LoginVC() override;

    ChangeTextField *accountNumTF() const { return m_accountNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; }
    FlatButton *loginButton() const { return m_loginButton; }
    FlatButton *codeLoginButton() const { return m_codeLoginButton; }
    FlatButton *closeButton() const { return m_closeButton; }

public Q_SLOTS:
    void onClickClose();
    void onClickLogin();
    // Replaces this page by the code sign-in page.
    void forget();
    // Replaces this page by the registration page (no control of the page sends it).
    void reg();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();

private:
    ChangeTextField *m_accountNumTF = nullptr;
    ChangeSecureTextField *m_pswTF = nullptr;
    FlatButton *m_loginButton = nullptr;
    FlatButton *m_codeLoginButton = nullptr;
    FlatButton *m_closeButton = nullptr;
};
