#pragma once

#include "BaseVC.h"

class ChangeSecureTextField;
class ChangeTextField;
class CountDownButton;
class FlatButton;

// The phone binding page of the second set: phone number, code and a new
// password. It asks the service for a code for the typed number and counts
// down 60 s. The service offers no binding, so the confirm button is shown
// disabled: nothing is sent and no success is reported.
class ZKBindVC : public BaseVC
{
    Q_OBJECT
public:
    explicit ZKBindVC(QObject *parent = nullptr);
    ~ZKBindVC() override;

    QWidget *backView() const { return m_backView; }
    ChangeTextField *accountNumTF() const { return m_accountNumTF; }
    ChangeSecureTextField *pswTF() const { return m_pswTF; }
    ChangeTextField *codeTF() const { return m_codeTF; }
    CountDownButton *codeButton() const { return m_codeButton; }
    FlatButton *ensureButton() const { return m_ensureButton; }

public Q_SLOTS:
    void onClickCode();
    void onClickEnsure();
    void onClickClose();
    void onClickPhone();
    void onClickPass();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();

private:
    QWidget *m_backView = nullptr;
    ChangeTextField *m_accountNumTF = nullptr;
    ChangeSecureTextField *m_pswTF = nullptr;
    ChangeTextField *m_codeTF = nullptr;
    CountDownButton *m_codeButton = nullptr;
    FlatButton *m_ensureButton = nullptr;
    bool m_sendingCode = false;
};
