#pragma once

#include "BaseVC.h"

class ChangeSecureTextField;
class ChangeTextField;
class CountDownButton;
class FlatButton;

// The code sign-in page: the user picks phone or e-mail, asks for a one-time
// code (an SMS needs the country or region code from the picker), types it and
// signs in. A successful sign-in runs the action the opener left pending with
// the session and closes the page.
class CodeLoginVC : public BaseVC
{
    Q_OBJECT
public:
    explicit CodeLoginVC(QObject *parent = nullptr);
    ~CodeLoginVC() override;

    // The page's controls (created with its view).
    ChangeTextField *accountNumTF() const { return m_accountNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; } // never placed on the page: always empty
    ChangeTextField *codeTF() const { return m_codeTF; }
    CountDownButton *codeButton() const { return m_codeButton; }
    FlatButton *areaCodeButton() const { return m_areaCodeButton; }
    FlatButton *phoneTab() const { return m_phoneTab; }
    FlatButton *mailTab() const { return m_mailTab; }
    FlatButton *loginButton() const { return m_loginButton; }
    FlatButton *closeButton() const { return m_closeButton; }
    bool isPhone() const { return m_isPhone; }

    static constexpr int kCodeCountDownSeconds = 60;

public Q_SLOTS:
    void onClickClose();
    void onClickPhone();
    void onClickMail();
    void onClickAreaCode();
    void onClickCode();
    void onClickLogin();
    // Replaces this page by the password sign-in page.
    void onClickBackLogin();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();
    // Puts the account field and the area code button in the current mode and
    // empties the account field.
    virtual void applyMode();

private:
    // The account field takes what the mode (and the area code) allows.
    void restrictAccount();

    ChangeTextField *m_accountNumTF = nullptr;
    ChangeSecureTextField *m_pswTF = nullptr;
    ChangeTextField *m_codeTF = nullptr;
    CountDownButton *m_codeButton = nullptr;
    FlatButton *m_areaCodeButton = nullptr;
    FlatButton *m_phoneTab = nullptr;
    FlatButton *m_mailTab = nullptr;
    FlatButton *m_loginButton = nullptr;
    FlatButton *m_closeButton = nullptr;
    bool m_isPhone = true;
};
