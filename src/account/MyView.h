#pragma once

#include <QWidget>

class FlatButton;
class QRadioButton;
class TrackingButton;

// The account panel of the second set: the signed-in account's phone number,
// a button that signs in (or, signed in, opens the password change), sign-out
// with a confirmation, the interface language and a feedback button. It
// follows UserManager and the "login" and "logout" notifications.
class MyView : public QWidget
{
    Q_OBJECT
public:
    explicit MyView(QWidget *parent = nullptr);
    ~MyView() override;

    FlatButton *acountLab() const { return m_acountLab; }
    FlatButton *acountNumLab() const { return m_acountNumLab; }
    TrackingButton *signInOrUpdatePasswordBtn() const { return m_signInOrUpdatePasswordBtn; }
    FlatButton *signOutBtn() const { return m_signOutBtn; }
    FlatButton *feedBackBtn() const { return m_feedBackBtn; }
    QWidget *lineViewTwo() const { return m_lineViewTwo; }
    QRadioButton *chineseChoice() const { return m_chinese; }
    QRadioButton *englishChoice() const { return m_english; }
    bool isSignedInLook() const { return m_signedIn; }

    void updateLoginState(bool signedIn);

public Q_SLOTS:
    void feedbackDidClick();
    void languageDidChoosing(int tag);
    void signOutDidClick();
    void signInOrupdatePasswordDidClick();

protected:
    virtual void setupUI();
    void addObservers();

private:
    FlatButton *m_acountLab = nullptr;
    FlatButton *m_acountNumLab = nullptr;
    TrackingButton *m_signInOrUpdatePasswordBtn = nullptr;
    FlatButton *m_signOutBtn = nullptr;
    FlatButton *m_feedBackBtn = nullptr;
    QWidget *m_lineViewTwo = nullptr;
    QRadioButton *m_chinese = nullptr;
    QRadioButton *m_english = nullptr;
    bool m_signedIn = false;
};
