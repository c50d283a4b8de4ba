#pragma once

#include "BaseVC.h"

class ChangeSecureTextField;
class ChangeTextField;
class CountDownButton;
class FlatButton;
class TFDelegate;

// The password reset page: phone number, a code sent by the service and a
// new password. A successful reset signs the user out so that the next
// sign-in uses the new password. Return in the password field resets.
class ForgetPasswordVC : public BaseVC
{
    Q_OBJECT
public:
    explicit ForgetPasswordVC(QObject *parent = nullptr);
    ~ForgetPasswordVC() override;

    ChangeTextField *accountNumTF() const { return m_accountNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; }
    ChangeTextField *codeTF() const { return m_codeTF; }
    CountDownButton *codeButton() const { return m_codeButton; }
    FlatButton *confirmButton() const { return m_confirmButton; }
    FlatButton *backButton() const { return m_backButton; }
    bool isRequesting() const { return m_requesting; }

public Q_SLOTS:
    void onClickClose();
    void onClickCode();
    void onClickLogin();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();

private:
    ChangeTextField *m_accountNumTF = nullptr;
    ChangeSecureTextField *m_pswTF = nullptr;
    ChangeTextField *m_codeTF = nullptr;
    CountDownButton *m_codeButton = nullptr;
    FlatButton *m_confirmButton = nullptr;
    FlatButton *m_backButton = nullptr;
    TFDelegate *m_newLineDelegate = nullptr;
    bool m_requesting = false;
    bool m_sendingCode = false;
};
