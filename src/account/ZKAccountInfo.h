#pragma once

#include "BaseVC.h"

class FlatButton;

// The account information page of the second set: rows that lead to phone
// binding and to the password reset, and a sign-out button.
class ZKAccountInfo : public BaseVC
{
    Q_OBJECT
public:
    explicit ZKAccountInfo(QObject *parent = nullptr);
    ~ZKAccountInfo() override;

    QWidget *backView() const { return m_backView; }
    FlatButton *phoneLink() const { return m_phoneLink; }
    FlatButton *passLink() const { return m_passLink; }
    FlatButton *logoutButton() const { return m_logoutButton; }

public Q_SLOTS:
    void onClickClose();
    void onClickPhone();
    void onClickPass();
    void onClickLogout();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();

private:
    QWidget *m_backView = nullptr;
    FlatButton *m_phoneLink = nullptr;
    FlatButton *m_passLink = nullptr;
    FlatButton *m_logoutButton = nullptr;
};
