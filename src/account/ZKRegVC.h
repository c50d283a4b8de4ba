#pragma once

#include "BaseVC.h"

class ChangeSecureTextField;
class ChangeTextField;
class CountDownButton;
class FlatButton;
class QLabel;

// The second registration page: it sends the user to the mobile apps to
// register, with two QR codes of the official web site (Android and iOS).
// It also carries a code request and a password reset that no control of
// the page triggers.
class ZKRegVC : public BaseVC
{
    Q_OBJECT
public:
    explicit ZKRegVC(QObject *parent = nullptr);
    ~ZKRegVC() override;

    ChangeTextField *accountNumTF() const { return m_accountNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; }
    ChangeTextField *codeTF() const { return m_codeTF; }
    CountDownButton *codeButton() const { return m_codeButton; }
    FlatButton *closeButton() const { return m_closeButton; }
    QLabel *firstCode() const { return m_firstCode; }
    QLabel *secondCode() const { return m_secondCode; }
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
    FlatButton *m_closeButton = nullptr;
    QLabel *m_firstCode = nullptr;
    QLabel *m_secondCode = nullptr;
    bool m_requesting = false;
};
