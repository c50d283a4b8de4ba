/*
 * Connects Qt WebEngine to a WebEngineClient: engine events become client calls, and calls on the
 * view become page actions. ChromiumPage answers the engine's questions about dialogs and
 * navigation, while ChromiumView creates the view and page, wires their signals and carries out
 * commands. The client is captured as a raw pointer, so it must outlive these connections.
 */
#include "ChromiumWebEngine.h"

#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

namespace {

// Without a default branch a compiler can warn when the engine gains a new type; such a value
// would end as Other.
WebNavigationType navigationType(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return WebNavigationType::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped:
        return WebNavigationType::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return WebNavigationType::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return WebNavigationType::BackForward;
    case QWebEnginePage::NavigationTypeReload:
        return WebNavigationType::Reload;
    case QWebEnginePage::NavigationTypeRedirect:
        return WebNavigationType::Redirect;
    case QWebEnginePage::NavigationTypeOther:
        break;
    }
    return WebNavigationType::Other;
}

} // namespace

ChromiumPage::ChromiumPage(WebEngineClient *client, QObject *parent) : QWebEnginePage(parent), m_client(client) {}

void ChromiumPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    // The base method is not called, so Qt shows no message box of its own.
    m_client->webJavaScriptAlert(securityOrigin, msg);
}

bool ChromiumPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    m_client->webJavaScriptConfirm(securityOrigin, msg);
    // The client is only told of the question; the script gets false at once, as if the user had
    // cancelled.
    return false;
}

bool ChromiumPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // The client's answer is final: on false the engine drops the navigation. Requests from
    // subframes arrive here too, with isMainFrame false.
    return m_client->webAcceptNavigation(url, navigationType(type), isMainFrame);
}

ChromiumView::ChromiumView(WebEngineClient *client, QWidget *parent)
    : m_view(new QWebEngineView(parent)), m_page(new ChromiumPage(client, m_view))
{
    // Addresses of other schemes are never handed to other programs.
    m_page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    m_view->setPage(m_page);
    // A new window is never made: the request goes to the client and, left
    // unhandled, its load ends here.
    QObject::connect(m_page, &QWebEnginePage::newWindowRequested, m_page,
                     [client](QWebEngineNewWindowRequest &request) {
                         // A request the user caused is reported as a link click, so the client
                         // can tell it from a window opened by a script alone.
                         client->webNewWindowRequested(request.requestedUrl(), request.isUserInitiated()
                                                                                   ? WebNavigationType::LinkClicked
                                                                                   : WebNavigationType::Other);
                     });
    // The handle is kept so that the destructor can cut this connection before it takes the page
    // down.
    m_loading = QObject::connect(m_page, &QWebEnginePage::loadingChanged, m_page,
                                 [client](const QWebEngineLoadingInfo &info) {
                                     switch (info.status()) {
                                     case QWebEngineLoadingInfo::LoadStartedStatus:
                                         client->webLoadStarted(info.url());
                                         return;
                                     case QWebEngineLoadingInfo::LoadSucceededStatus:
                                         client->webLoadFinished(info.url(), true);
                                         return;
                                     // Stopped and failed loads look the same to the client.
                                     case QWebEngineLoadingInfo::LoadStoppedStatus:
                                     case QWebEngineLoadingInfo::LoadFailedStatus:
                                         client->webLoadFinished(info.url(), false);
                                         return;
                                     }
                                 });
}

ChromiumView::~ChromiumView()
{
    // The client hears nothing more; the page goes before its view (and the
    // view's profile).
    QObject::disconnect(m_loading);
    // Either may be gone already: the page is a child of the view, and the view can be destroyed
    // by its parent widget.
    if (m_view && m_page)
        m_view->setPage(nullptr);
    // Deleting null does nothing, so this also holds when the page went with its view.
    delete m_page.data();
}

void ChromiumView::load(const QNetworkRequest &request)
{
    // Only the address and the raw headers are carried over, always as a GET; other settings of
    // the request, such as its attributes, are not.
    QWebEngineHttpRequest page(request.url(), QWebEngineHttpRequest::Get);
    for (const QByteArray &name : request.rawHeaderList())
        page.setHeader(name, request.rawHeader(name));
    m_page->load(page);
}

void ChromiumView::stop()
{
    m_page->triggerAction(QWebEnginePage::Stop);
}

QUrl ChromiumView::url() const
{
    // The getters answer with an empty value once the page is gone; load, stop, back and
    // runJavaScript need a live page.
    return m_page ? m_page->url() : QUrl();
}

QString ChromiumView::title() const
{
    return m_page ? m_page->title() : QString();
}

bool ChromiumView::canGoBack() const
{
    return m_page && m_page->history()->canGoBack();
}

void ChromiumView::back()
{
    m_page->triggerAction(QWebEnginePage::Back);
}

void ChromiumView::runJavaScript(const QString &script)
{
    // Runs asynchronously, and with no callback given the script's result is discarded.
    m_page->runJavaScript(script);
}

// Replaces the policy set in the constructor for this page alone; other views keep theirs.
void ChromiumView::offerOtherSchemes()
{
    // Under this policy the engine asks acceptNavigationRequest first and
    // hands an address of another scheme to the desktop only when the client
    // accepted it there.
    m_page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
}

WebEngineView *ChromiumWebEngine::createView(WebEngineClient *client, QWidget *parent)
{
    // The parent goes to the inner QWebEngineView, not to the returned object, so the caller has
    // to delete the result.
    return new ChromiumView(client, parent);
}
