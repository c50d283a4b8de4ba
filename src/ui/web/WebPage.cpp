#include "WebPage.h"

#include "WebVC.h"

WebPage::WebPage(WebVC *owner, QObject *parent) : QWebEnginePage(parent), m_owner(owner) {}

void WebPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    m_owner->runJavaScriptAlert(securityOrigin, msg);
}

bool WebPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    m_owner->runJavaScriptConfirm(securityOrigin, msg);
    return false;
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    return m_owner->decidePolicy(url, type, isMainFrame);
}
