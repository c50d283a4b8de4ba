#pragma once

#include <QPointer>

#include "BaseVC.h"

class MobilePayVC;
class WebVC;

// The service's purchase page in an embedded web page: loaded each time the
// page comes into view with a signed-in user, and again at sign-in; a
// progress indicator covers it until the load ends.
class BuyVC : public BaseVC
{
    Q_OBJECT
public:
    explicit BuyVC(QObject *parent = nullptr);
    WebVC *webVC() const { return m_webVC; }
    QPointer<MobilePayVC> mobilePayVC;
    // The address of the purchase page: the deployment's, else the API base's placeholder.
    static QString purchasePageAddress();
    int loadCount() const { return m_loads; }

public Q_SLOTS:
    void login() override;
    void logout() override;
    virtual void loadPage();

protected:
    void viewDidLoad() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WebVC *m_webVC = nullptr;
    int m_loads = 0;
};
