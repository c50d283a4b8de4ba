#pragma once

#include "BaseVC.h"

class WebVC;

// The sharing page (375 x 360): the service's page "mac/Index/Index" in a web
// page view, loaded each time the page appears with a network and a signed-in
// user (else the sign-in guard speaks) and again after each sign-in.
class ShareVC : public BaseVC
{
    Q_OBJECT
public:
    explicit ShareVC(QObject *parent = nullptr);
    WebVC *webVC() const { return m_webVC; }
    void loadPage();
    void login() override;

protected:
    void viewDidLoad() override;

private:
    WebVC *m_webVC;
};

// The help-questions page (375 x 360): the same page, loaded each time it
// appears with a network and again after each sign-in.
class QuestionVC : public BaseVC
{
    Q_OBJECT
public:
    explicit QuestionVC(QObject *parent = nullptr);
    WebVC *webVC() const { return m_webVC; }
    void loadPage();

protected:
    void viewDidLoad() override;

private:
    void observeLogin();
    WebVC *m_webVC;
};

// Loads the service's page into web with a loading HUD over container that
// the end of the navigation takes away.
void loadServicePage(WebVC *web, QWidget *container);
