#pragma once

#include "BaseVC.h"
#include "base/TimeSource.h"

#include <atomic>

class FlatButton;
class QLabel;

// The QR-code sign-in page of the second set: a square for a sign-in code
// (this client makes none), links to the second registration page and the
// code sign-in page, and a poll of the service every 0.5 s while the page is
// up. A failed answer ends the polling, shows its message and closes the
// page; leaving the page by any path ends the polling too.
class ZKQRVC : public BaseVC
{
    Q_OBJECT
public:
    static constexpr qint64 kPollMs = 500;

    explicit ZKQRVC(QObject *parent = nullptr);
    ~ZKQRVC() override;

    QLabel *qrView() const { return m_qrView; }
    FlatButton *regButton() const { return m_regButton; }
    FlatButton *loginButton() const { return m_loginButton; }
    bool needReq() const { return m_needReq.load(); }
    QString unique_code;

public Q_SLOTS:
    void onClickReg();
    void onClickLogin();
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();
    void sendOpening();
    void scheduleTick();
    void poll();

private:
    void request();
    void stopPolling();

    QLabel *m_qrView = nullptr;
    FlatButton *m_regButton = nullptr;
    FlatButton *m_loginButton = nullptr;
    std::atomic<bool> m_needReq{true};
    TimeSource::TaskId m_tick = 0;
};
