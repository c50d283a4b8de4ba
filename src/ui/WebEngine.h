#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QtPlugin>

class QWidget;

// The web engine behind a WebVC. Chromium (Qt WebEngine) is large and no page
// of the start-up needs it, so it lives in a plugin (velto_web) that
// WebEngineLoader loads when the first web page is made; the client itself
// links none of it. The plugin only adapts Chromium to these interfaces:
// every decision (which addresses load, who may use the bridge) stays with
// WebVC. Main thread.

// How a navigation began, as the engine reports it.
enum class WebNavigationType { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Redirect, Other };

// What a view reports to its page (WebVC). Called on the main thread, never
// after the view is gone.
class WebEngineClient
{
public:
    // A load of url began or ended (ok: it succeeded). A navigation the
    // client refused may still be reported as a load that failed.
    virtual void webLoadStarted(const QUrl &url) = 0;
    virtual void webLoadFinished(const QUrl &url, bool ok) = 0;
    // JavaScript alert(): the script is not held up.
    virtual void webJavaScriptAlert(const QUrl &securityOrigin, const QString &message) = 0;
    // JavaScript confirm(): answers false whatever this does.
    virtual void webJavaScriptConfirm(const QUrl &securityOrigin, const QString &message) = 0;
    // Whether a navigation may go on.
    virtual bool webAcceptNavigation(const QUrl &url, WebNavigationType type, bool isMainFrame) = 0;
    // The page asked for url in a new window (a link with a target, a
    // script's window.open). No window is ever opened: the client decides
    // what, if anything, becomes of the address.
    virtual void webNewWindowRequested(const QUrl &url, WebNavigationType type) = 0;

protected:
    ~WebEngineClient() = default;
};

// One web view with its page. Deleting it takes the page down before the
// view; the widget is owned by the parent it was made with.
class WebEngineView
{
public:
    virtual ~WebEngineView() = default;
    // The view's widget, null once its parent has deleted it.
    virtual QWidget *widget() const = 0;
    // Loads the request's address with GET and its raw headers.
    virtual void load(const QNetworkRequest &request) = 0;
    virtual void stop() = 0;
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
    virtual bool canGoBack() const = 0;
    virtual void back() = 0;
    virtual void runJavaScript(const QString &script) = 0;
    // Addresses of schemes the engine does not know (a page's own link
    // schemes) reach the client's webAcceptNavigation too; by default the
    // engine drops them before it asks. Still none that the client refuses
    // is handed to another program.
    virtual void offerOtherSchemes() = 0;
};

// The plugin's root object.
class WebEngineFactory
{
public:
    virtual ~WebEngineFactory() = default;
    // A new view under parent (its widget's parent); addresses of unknown
    // schemes are never handed to other programs.
    virtual WebEngineView *createView(WebEngineClient *client, QWidget *parent) = 0;
};

#define VeltoWebEngineFactory_iid "org.velto.WebEngineFactory/3"
Q_DECLARE_INTERFACE(WebEngineFactory, VeltoWebEngineFactory_iid)
