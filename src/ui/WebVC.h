#pragma once

#include "BaseVC.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "base/TimeSource.h"
#include "WebEngine.h"

class FlatButton;
class LayerView;


// The page that shows one web address of the service under a dark
// navigation bar (52 high) with a back button and an optional right-hand
// button. The owner embeds it into a container view of its own page with
// push(); the pages pushed into one container form a stack that the
// container owns (it ends with the container), and the page that asks to
// close is the one that closes.
//
// Loading: only http and https; the service's pages (ServiceHosts) get the
// Authorization header with the signed-in member's id ("0" when nobody is
// signed in) on the page request itself, no other request gets it; a
// redirect of that request away from the service is loaded again without it. A load
// that has not finished in 30 s is stopped. A failed load is reported
// (loadFailed, complete with false) and shown as a failure over the page;
// so is a later load the page began itself (a link, a form, a script).
//
// JavaScript: alert() shows the alert box without blocking the script, at
// most one box per page at a time; confirm() answers false, and its text
// reaches the bridge. Both only from the main frame of a service page;
// anything else is logged and ignored. Navigations to other schemes are
// refused and never handed to another program; a page may take links of its
// own schemes first (ownDecision), and the page shown stays as it was. No
// new window is ever opened; a page may look at what it would have shown
// (newWindowRequested).
// Main thread.
//
// The web view itself comes from the web engine plugin (WebEngineLoader),
// loaded when the first page's view is built; without it the page shows the
// load failure.
class WebVC : public BaseVC, private WebEngineClient
{
    Q_OBJECT
public:
    static constexpr int navBar_h = 52;
    static constexpr qint64 kLoadTimeoutMs = 30'000;

    explicit WebVC(const QString &url, QObject *parent = nullptr);
    ~WebVC() override;

    QString url;
    std::function<void()> rightAction;
    bool forceShowBackItem = false;
    bool forcePop = false;
    // Where confirm() texts of the service's pages go (default: the bridge).
    std::function<void(const QString &)> bridge;

    bool isHideRightItem() const { return m_isHideRightItem; }
    void setIsHideRightItem(bool hide);
    bool isHideNavBar() const { return m_isHideNavBar; }
    void setIsHideNavBar(bool hide);

    LayerView *navBar() const { return m_navBar; }
    FlatButton *backBtn() const { return m_backBtn; }
    FlatButton *rightItem() const { return m_rightItem; }
    // The web view's widget and its engine, null before the view is built
    // (and when the web engine cannot be loaded).
    QWidget *webView() const { return m_content; }
    WebEngineView *engine() const { return m_engine.get(); }
    // The failure shown over the page, null before any failure.
    QWidget *failView() const { return m_failView; }
    QString failText() const;

    // Embeds the page into container (null: its current container) and loads url.
    virtual void push(QWidget *container);
    virtual void loadURL();
    // The request actually loaded; subclasses may add headers.
    virtual QNetworkRequest makeRequest(QNetworkRequest request);
    virtual void updateBackButton();
    virtual void goBack();
    // Closes this page: off its container's stack and freed.
    virtual void closePage();

    // The stack of pages embedded into container, oldest first (empty when none).
    static QList<WebVC *> pageStack(const QWidget *container);

    // Called by the engine.
    void runJavaScriptAlert(const QUrl &securityOrigin, const QString &message);
    void runJavaScriptConfirm(const QUrl &securityOrigin, const QString &message);
    bool decidePolicy(const QUrl &url, WebNavigationType type, bool isMainFrame);

public Q_SLOTS:
    void back();
    void onRightAction();

Q_SIGNALS:
    void loadSucceeded();
    void loadFailed(const QString &reason);
    void navigationRefused(const QUrl &url);
    void bridgeRefused(const QUrl &securityOrigin);
    void alertRefused(const QUrl &securityOrigin);

protected:
    void viewDidLoad() override;
    virtual void setupNavBar();
    // Before each navigation decision; the base does nothing.
    virtual void didNavigate(const QUrl &url, WebNavigationType type, bool isMainFrame);
    // A subclass's own answer for an address it handles itself (a link of
    // its own scheme); nothing: the rules of this page apply. An address
    // that is no web address is refused whatever the answer; a web address
    // refused here leaves the page as it was, with no failure shown.
    virtual std::optional<bool> ownDecision(const QUrl &url, bool isMainFrame);
    // The page asked for url in a new window, which never opens; the base
    // only notes it.
    virtual void newWindowRequested(const QUrl &url, WebNavigationType type);
    // Lets links of other schemes reach the navigation decision (by default
    // the engine drops them before it asks). The decision still refuses every
    // one that ownDecision does not take, so none is handed to the desktop.
    void askAboutOtherSchemes();

private:
    // WebEngineClient
    void webLoadStarted(const QUrl &url) override;
    void webLoadFinished(const QUrl &url, bool ok) override;
    void webJavaScriptAlert(const QUrl &securityOrigin, const QString &message) override;
    void webJavaScriptConfirm(const QUrl &securityOrigin, const QString &message) override;
    bool webAcceptNavigation(const QUrl &url, WebNavigationType type, bool isMainFrame) override;
    void webNewWindowRequested(const QUrl &url, WebNavigationType type) override;

    void startTimer();
    // Only the main frame of a service page may show a box or use the bridge.
    bool mayTalkToTheClient(const QUrl &securityOrigin) const;
    void failLoad(const QString &reason);
    void showFailure(const QString &text);
    void hideFailure();
    void stopTimer();

    bool m_isHideRightItem = true;
    bool m_isHideNavBar = false;
    LayerView *m_navBar = nullptr;
    FlatButton *m_backBtn = nullptr;
    FlatButton *m_rightItem = nullptr;
    std::unique_ptr<WebEngineView> m_engine;
    QPointer<QWidget> m_content; // the engine's widget, or an empty one without an engine
    QPointer<QWidget> m_failView;
    TimeSource::TaskId m_timeout = 0;
    bool m_timedOut = false;
    bool m_loading = false;
    bool m_headerSent = false; // the page request under way carries Authorization
    bool m_reissuing = false;  // a redirect is being loaded again without it
    QUrl m_refusedLoad;        // the main frame's web address that ownDecision refused last
    QPointer<BaseVC> m_alert;  // the alert box of this page while it is open
};

// The variant that reports the address of every navigation to its owner.
class ZKWebVC : public WebVC
{
    Q_OBJECT
public:
    using WebVC::WebVC;
    std::function<void(const QString &)> action = [](const QString &) {};

protected:
    void didNavigate(const QUrl &url, WebNavigationType type, bool isMainFrame) override;
};
