#pragma once

#include "BaseVC.h"

class ChangeSecureTextField;
class FlatButton;

// The password change page of the second set: old password, new password and
// the new one again. The two new ones must agree; the change goes to the
// service with the user's token and the record it returns becomes the user
// of UserManager. "forget" leads to password retrieval.
class UpdatePswVC : public BaseVC
{
    Q_OBJECT
public:
    explicit UpdatePswVC(QObject *parent = nullptr);
    ~UpdatePswVC() override;

    FlatButton *mainBtn() const { return m_mainBtn; }
    FlatButton *leftActionBtn() const { return m_leftActionBtn; }
    FlatButton *rightActionBtn() const { return m_rightActionBtn; }
    FlatButton *tipsLab() const { return m_tipsLab; }
    FlatButton *closeBtn() const { return m_closeBtn; }
    ChangeSecureTextField *origNumTF() const { return m_origNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; }
    ChangeSecureTextField *pswConfirmTF() const { return m_pswConfirmTF; }
    bool isRequesting() const { return m_requesting; }

public Q_SLOTS:
    void closeItemDidClick();
    void mainItemDidClick();
    void leftItemDidClick();
    void rightItemDidClick();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();
    void setMainButtonEnabled(bool enabled);
    void requestPasswordChange();
    void updateMainButton();

private:
    FlatButton *m_mainBtn = nullptr;
    FlatButton *m_leftActionBtn = nullptr;
    FlatButton *m_rightActionBtn = nullptr;
    FlatButton *m_tipsLab = nullptr;
    FlatButton *m_closeBtn = nullptr;
    ChangeSecureTextField *m_origNumTF = nullptr;
    ChangeSecureTextField *m_pswTF = nullptr;
    ChangeSecureTextField *m_pswConfirmTF = nullptr;
    bool m_requesting = false;
};
