#pragma once

#include "BaseVC.h"

class ChangeSecureTextField;
class ChangeTextField;
class CountDownButton;
class FlatButton;

// The registration page: an account (phone number or e-mail address), a
// password of letters and digits and a code sent by the service. Registering
// is the service's code sign-in with a password: it creates the account and
// leaves the user signed in.
class RegVC : public BaseVC
{
    Q_OBJECT
public:
    explicit RegVC(QObject *parent = nullptr);
    ~RegVC() override;

    ChangeTextField *accountNumTF() const { return m_accountNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; }
    ChangeTextField *codeTF() const { return m_codeTF; }
    CountDownButton *codeButton() const { return m_codeButton; }
    FlatButton *registerButton() const { return m_registerButton; }
    FlatButton *closeButton() const { return m_closeButton; }
    FlatButton *signInLink() const { return m_signInLink; }
    bool isRequesting() const { return m_requesting; }

    // 1 to 50 ASCII letters and digits.
    static bool isAcceptedPassword(const QString &password);

public Q_SLOTS:
    void onClickClose();
    void onClickCode();
    void onClickLogin();
    void onClickBackLogin();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();

private:
    ChangeTextField *m_accountNumTF = nullptr;
    ChangeSecureTextField *m_pswTF = nullptr;
    ChangeTextField *m_codeTF = nullptr;
    CountDownButton *m_codeButton = nullptr;
    FlatButton *m_registerButton = nullptr;
    FlatButton *m_closeButton = nullptr;
    FlatButton *m_signInLink = nullptr;
    bool m_requesting = false;
    bool m_sendingCode = false;
};
