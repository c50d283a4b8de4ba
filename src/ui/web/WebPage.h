#pragma once

#include <QWebEnginePage>

class WebVC;

// The page of a WebVC's web view: JavaScript alert() and confirm() panels
// and the navigation policy go to the owning WebVC. alert() does not block
// the script; confirm() always answers false. Main thread.
class WebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebPage(WebVC *owner, QObject *parent);

protected:
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    WebVC *m_owner;
};
