#pragma once

#include "AccountVerifyVC.h"
#include "BaseVC.h"
#include "CaptchaModel.h"
#include "base/TimeSource.h"

#include <optional>

class ChangeTextField;
class FlatButton;

// The code step of the second registration flow and of password retrieval:
// it asks the service to send a code to the phone number of the first step
// (then counts down 60 s before another may be asked for), takes the four
// code characters (shown "1 2 3 4") and submits phone, password and code:
// POST to register, PATCH to retrieve. The code is checked by the service
// only. Success runs the opener's completion with no result and closes.
class CaptchaVC : public BaseVC
{
    Q_OBJECT
public:
    explicit CaptchaVC(QObject *parent = nullptr);
    ~CaptchaVC() override;

    AccountVerifySourceType sourceType = AccountVerifySourceType::register_;
    QString pageTitle;
    QString mainItemTitle;
    std::optional<RegisterInfo> registerInfo;
    std::optional<CaptchaModel> captchaModel;
    double captchaTimeIntervalCount = 60.0;

    FlatButton *titleLab() const { return m_titleLab; }
    FlatButton *registerBtn() const { return m_registerBtn; }
    FlatButton *forgetPswBtn() const { return m_forgetPswBtn; }
    FlatButton *verifCodeBtn() const { return m_verifCodeBtn; }
    FlatButton *loginBtn() const { return m_loginBtn; }
    FlatButton *tipsLab() const { return m_tipsLab; }
    FlatButton *closeBtn() const { return m_closeBtn; }
    ChangeTextField *verifCodeTF() const { return m_verifCodeTF; }
    bool isMainBtnEnable() const { return m_isMainBtnEnable; }
    bool isCounting() const { return m_timer != 0; }
    bool isSubmitting() const { return m_submitting; }

public Q_SLOTS:
    void closeItemDidClick();
    void registerItemDidClick();
    void sendVerifCodeItemDidClick();
    void fetchCaptchaTimerAction();
    void forgetPswItemDidClick();
    void loginItemDidClick();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();
    void setCodeButtonEnabled(bool enabled);
    void setMainButtonEnabled(bool enabled);
    void resetCountDown();
    void submit();
    void requestCaptcha();
    void updateMainButton(const QString &text);

private:
    FlatButton *m_titleLab = nullptr;
    FlatButton *m_registerBtn = nullptr;
    FlatButton *m_forgetPswBtn = nullptr;
    FlatButton *m_verifCodeBtn = nullptr;
    FlatButton *m_loginBtn = nullptr;
    FlatButton *m_tipsLab = nullptr;
    FlatButton *m_closeBtn = nullptr;
    ChangeTextField *m_verifCodeTF = nullptr;
    bool m_isMainBtnEnable = false;
    bool m_submitting = false;
    TimeSource::TaskId m_timer = 0;
};
