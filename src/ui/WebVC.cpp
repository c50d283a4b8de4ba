/*
 * Shows one web address in an embedded page and watches over its loads. push puts the page into a
 * container and its stack, then calls loadURL, which starts the time limit and hands the request
 * to the engine. The engine answers through the web... callbacks: decidePolicy rules on
 * navigations, and webLoadFinished or failLoad ends a load. These steps share m_loading,
 * m_timedOut, m_refusedLoad and m_reissuing to tell a real failure from one that a refusal or a
 * stop caused. The view must be built first, since loadURL returns at once without m_content.
 */
#include "WebVC.h"

#include "AlertVC.h"
#include "AppFont.h"
#include "Colors.h"
#include "EventHook.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "JSActionManager.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LogManager.h"
#include "Localized.h"
#include "ServiceHosts.h"
#include "WebEngineLoader.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString t(const char *key)
{
    return Localized::string(key);
}

void trace(const char *prefix, const QString &text)
{
    std::printf("%s%s\n", prefix, text.isEmpty() ? "null url" : qPrintable(text));
    std::fflush(stdout);
}

// An address for the diagnostics: without user information and query, which
// may carry credentials or order data.
QString traced(const QUrl &url)
{
    return url.isEmpty() ? QString() : url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// The pages embedded into one container, oldest first. A child of the
// container, so it ends with it; it owns its pages.
class WebPageStack : public QObject
{
public:
    explicit WebPageStack(QWidget *container) : QObject(container) { setObjectName(kName); }
    static constexpr const char *kName = "velto_webPageStack";

    // The class has no Q_OBJECT, so the type given to findChild tells it from no other QObject;
    // the object name is what picks the stack out. A null container simply has no stack.
    static WebPageStack *of(const QWidget *container)
    {
        return container ? container->findChild<WebPageStack *>(QLatin1String(kName), Qt::FindDirectChildrenOnly)
                         : nullptr;
    }

    QList<QPointer<WebVC>> pages;

    // A page deleted elsewhere leaves a null entry behind. Callers prune before they count, or a
    // dead page would keep the back button showing.
    void prune()
    {
        pages.removeIf([](const QPointer<WebVC> &p) { return p.isNull(); });
    }
};

} // namespace

WebVC::WebVC(const QString &address, QObject *parent) : BaseVC(parent), url(address)
{
    bridge = [](const QString &text) { JSActionManager::shared().handle(text); };
}

WebVC::~WebVC()
{
    stopTimer();
    // The engine takes its page down before its view.
    m_engine.reset();
}

void WebVC::viewDidLoad()
{
    BaseVC::viewDidLoad();
    setupNavBar();
}

void WebVC::setupNavBar()
{
    QWidget *root = view();
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_navBar = new LayerView(root);
    m_navBar->setObjectName(QStringLiteral("webNavBar"));
    m_navBar->setLayerBackgroundColor(pageBackgroundColor());
    m_navBar->setFixedHeight(m_isHideNavBar ? 0 : navBar_h);

    m_backBtn = new FlatButton(m_navBar);
    m_backBtn->setObjectName(QStringLiteral("webBack"));
    m_backBtn->applyFlatStyle();
    m_backBtn->setLayerBackgroundColor(Qt::transparent);
    m_backBtn->setImage(ImageAssets::named(QStringLiteral("back")));
    m_backBtn->setText(QString());
    m_backBtn->setHidden(true);
    connect(m_backBtn, &QPushButton::clicked, this, &WebVC::back);

    m_rightItem = new FlatButton(m_navBar);
    m_rightItem->setObjectName(QStringLiteral("webRight"));
    m_rightItem->applyFlatStyle();
    m_rightItem->setLayerBackgroundColor(Qt::transparent);
    m_rightItem->setFlatTitle(t("purchase"), lightTextColor(), AppFont::system(13));
    m_rightItem->setHidden(m_isHideRightItem);
    connect(m_rightItem, &QPushButton::clicked, this, &WebVC::onRightAction);

    // The bar has no layout, so the resize hook places the buttons. Each is navBar_h wide: in a
    // bar 400 wide the right one starts at 400 - 52 = 348.
    auto placeButtons = [this] {
        const int h = m_navBar->height();
        m_backBtn->setGeometry(0, 0, navBar_h, h);
        m_rightItem->setGeometry(m_navBar->width() - navBar_h, 0, navBar_h, h);
    };
    EventHook::install(m_navBar, QEvent::Resize, this, placeButtons);
    EventHook::install(root, QEvent::LanguageChange, this, [this] {
        m_rightItem->setText(t("purchase"));
        if (m_failView)
            showFailure(m_timedOut ? t("page timed out") : t("page failed to load"));
    });

    // Chromium is loaded now, with the first page that shows a web view.
    QString error;
    if (WebEngineFactory *factory = WebEngineLoader::factory(&error)) {
        // The view object belongs to m_engine, but its widget belongs to root and can go first,
        // which is why m_content is a QPointer.
        m_engine.reset(factory->createView(this, root));
        m_content = m_engine->widget();
    } else {
        // The empty widget gives showFailure a parent and lets loadURL get past its m_content test
        // to report the missing engine.
        m_content = new QWidget(root);
    }
    m_content->setObjectName(QStringLiteral("webView"));

    layout->addWidget(m_navBar);
    layout->addWidget(m_content, 1);
}

void WebVC::setIsHideRightItem(bool hide)
{
    // Stored as well as applied, so that a call made before the view is built takes effect in
    // setupNavBar.
    m_isHideRightItem = hide;
    if (m_rightItem)
        m_rightItem->setHidden(hide);
}

void WebVC::setIsHideNavBar(bool hide)
{
    m_isHideNavBar = hide;
    if (m_navBar)
        m_navBar->setFixedHeight(hide ? 0 : navBar_h);
}

QString WebVC::failText() const
{
    const auto *label = m_failView ? m_failView->findChild<QLabel *>() : nullptr;
    return label && m_failView->isVisible() ? label->text() : QString();
}

QList<WebVC *> WebVC::pageStack(const QWidget *container)
{
    QList<WebVC *> out;
    if (WebPageStack *stack = WebPageStack::of(container))
        for (const QPointer<WebVC> &p : std::as_const(stack->pages))
            if (p)
                out.append(p);
    return out;
}

void WebVC::push(QWidget *container)
{
    QWidget *pageView = view();
    if (!container)
        container = pageView->parentWidget();
    if (!container)
        return;
    if (pageView->parentWidget() != container)
        pageView->setParent(container);
    LayoutPin::fill(pageView);
    // setParent hides a widget, so it has to be shown again; raise puts it over the pages pushed
    // earlier.
    pageView->show();
    pageView->raise();
    WebPageStack *stack = WebPageStack::of(container);
    if (!stack)
        stack = new WebPageStack(container);
    stack->prune();
    if (!stack->pages.contains(this))
        stack->pages.append(this);
    // The container owns its pages.
    setParent(stack);
    loadURL();
}

QNetworkRequest WebVC::makeRequest(QNetworkRequest request)
{
    // The member's id goes only to the service's own hosts.
    if (ServiceHosts::isServiceUrl(request.url()))
        request.setRawHeader(QByteArrayLiteral("Authorization"), webMemberId().toUtf8());
    return request;
}

void WebVC::loadURL()
{
    if (!m_content)
        return;
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!ServiceHosts::isWebAddress(address)) {
        logInfo({QStringLiteral("web page not loaded (only http and https addresses with a host are):"),
                 address.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)});
        return;
    }
    m_timedOut = false;
    if (!m_engine) {
        failLoad(QStringLiteral("no web engine"));
        return;
    }
    hideFailure();
    // Set before the engine is asked, so that webLoadStarted takes the coming report for this load
    // and does not start a second watch.
    m_loading = true;
    startTimer();
    const QNetworkRequest request = makeRequest(QNetworkRequest(address));
    // Read off the finished request, so that an Authorization header added by an overriding
    // makeRequest counts too. decidePolicy needs the answer when a redirect comes.
    m_headerSent = request.hasRawHeader(QByteArrayLiteral("Authorization"));
    m_reissuing = false;
    m_engine->load(request);
}

// Rules on a navigation in a fixed order: didNavigate is told, ownDecision may answer, the general
// rules apply, and last a redirect away from the service is taken over. Returning false stops the
// navigation in the engine.
bool WebVC::decidePolicy(const QUrl &address, WebNavigationType type, bool isMainFrame)
{
    trace("--web: decidePolicyFor-->", traced(address));
    didNavigate(address, type, isMainFrame);
    // A new main frame decision makes the earlier refusal out of date; kept, it would hide a later
    // real failure of the same address.
    if (isMainFrame)
        m_refusedLoad.clear();
    if (const std::optional<bool> own = ownDecision(address, isMainFrame)) {
        // A subclass can narrow the rules but not widen them: true for a link of its own scheme
        // still gives false here. navigationRefused is not emitted on this path.
        const bool allowed = *own && ServiceHosts::isWebAddress(address);
        // The engine still reports a web address refused here as a load
        // that began and failed; the page shown stays as it was.
        if (!allowed && isMainFrame && ServiceHosts::isWebAddress(address))
            m_refusedLoad = address;
        return allowed;
    }
    const QString scheme = address.scheme().toLower();
    // about:blank passes only in a subframe; in the main frame it is refused like any other
    // scheme.
    const bool allowed = ServiceHosts::isWebAddress(address) ||
                         (!isMainFrame && address.toString() == QLatin1String("about:blank"));
    if (!allowed) {
        logInfo({QStringLiteral("web navigation refused:"), scheme.isEmpty() ? QStringLiteral("(no scheme)") : scheme});
        Q_EMIT navigationRefused(address);
        return false;
    }
    if (isMainFrame && type == WebNavigationType::Redirect && m_headerSent &&
        !ServiceHosts::isServiceUrl(address)) {
        // Chromium would carry the page request's headers along: the
        // redirect is followed by a new request without them.
        m_headerSent = false;
        // Until the new load is started, webLoadFinished drops failure reports and leaves
        // m_loading and the time limit as they are, so the 30 s cover both requests.
        m_reissuing = true;
        const QPointer<WebVC> self(this);
        // Runs from the event loop, once the engine has its answer, instead of starting a load in
        // the middle of its question.
        QTimer::singleShot(0, this, [self, address] {
            if (!self || !self->m_engine)
                return;
            self->m_reissuing = false;
            self->m_engine->load(QNetworkRequest(address));
        });
        return false;
    }
    return true;
}

void WebVC::didNavigate(const QUrl &, WebNavigationType, bool) {}

std::optional<bool> WebVC::ownDecision(const QUrl &, bool)
{
    return std::nullopt;
}

void WebVC::newWindowRequested(const QUrl &address, WebNavigationType)
{
    trace("--web: new window refused-->", traced(address));
}

void WebVC::askAboutOtherSchemes()
{
    // The engine hands an address to the desktop only when it is allowed in
    // decidePolicy, which no address of another scheme is.
    if (m_engine)
        m_engine->offerOtherSchemes();
}

// Cancels the earlier task first, so that the limit of an old load cannot stop a newer one.
void WebVC::startTimer()
{
    stopTimer();
    const QPointer<WebVC> self(this);
    m_timeout = TimeSource::current().schedule(kLoadTimeoutMs, this, [self] {
        if (!self)
            return;
        self->m_timeout = 0;
        self->m_timedOut = true;
        if (self->m_engine)
            self->m_engine->stop();
        self->failLoad(QStringLiteral("timed out"));
    });
}

void WebVC::webLoadStarted(const QUrl &address)
{
    // An address of another scheme is never loaded here: the engine reports
    // it refused as a failed load, but the page shown stays as it was.
    if (!ServiceHosts::isWebAddress(address))
        return;
    if (!m_refusedLoad.isEmpty() && address == m_refusedLoad)
        return; // refused by the navigation decision: nothing loads
    if (m_loading)
        return; // loadURL's own load, already watched
    // A load the page began itself (a link, a form, a script, history):
    // watched and reported like the first one.
    m_loading = true;
    m_timedOut = false;
    startTimer();
}

void WebVC::webLoadFinished(const QUrl &address, bool ok)
{
    if (!ServiceHosts::isWebAddress(address))
        return; // see webLoadStarted
    if (!ok && !m_refusedLoad.isEmpty() && address == m_refusedLoad) {
        m_refusedLoad.clear();
        return; // see webLoadStarted
    }
    if (!m_loading && !ok)
        return; // a stop after the time limit was already reported
    if (m_reissuing && !ok)
        return; // the redirect refused above, about to be loaded again
    m_loading = false;
    stopTimer();
    if (!ok) {
        failLoad(QStringLiteral("failed"));
        return;
    }
    hideFailure();
    updateBackButton();
    // An empty value means success; failLoad passes a dictionary holding false instead.
    if (complete)
        complete(std::nullopt);
    trace("--web: finish-->", traced(m_engine->url()));
    Q_EMIT loadSucceeded();
}

// Ends a load as failed, be it for a missing engine, the time limit or the engine's own report.
// Clearing m_loading makes webLoadFinished ignore the failure that the engine reports after a
// stop.
void WebVC::failLoad(const QString &reason)
{
    m_loading = false;
    stopTimer();
    showFailure(m_timedOut ? t("page timed out") : t("page failed to load"));
    updateBackButton();
    if (complete) {
        VCCompleteDictionary failure;
        failure.insert(VCCompleteKey{}, false);
        complete(failure);
    }
    trace("--web: fail-->", m_engine ? traced(m_engine->url()) : QString());
    Q_EMIT loadFailed(reason);
}

// The panel is made at the first failure and reused with a new text afterwards. As a child of
// m_content it covers the web view but not the bar, so the back button stays within reach.
void WebVC::showFailure(const QString &text)
{
    if (!m_failView) {
        auto *panel = new LayerView(m_content);
        panel->setObjectName(QStringLiteral("webFailure"));
        panel->setLayerBackgroundColor(Qt::white);
        m_failView = panel;
        auto *label = new QLabel(m_failView);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(AppFont::system(14));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colorFromHexString(QStringLiteral("#333333"), 1.0));
        label->setPalette(p);
        LayoutPin::fill(label, QMarginsF(16, 16, 16, 16));
        LayoutPin::fill(m_failView);
    }
    m_failView->findChild<QLabel *>()->setText(text);
    m_failView->show();
    m_failView->raise();
}

void WebVC::hideFailure()
{
    if (m_failView)
        m_failView->hide();
}

void WebVC::stopTimer()
{
    if (m_timeout) {
        TimeSource::current().cancel(m_timeout);
        m_timeout = 0;
    }
}

// Shows the button when it is forced or the engine has history. Otherwise the stack decides: one
// page hides it (1 < 2), two show it. Without a stack the button keeps its state.
void WebVC::updateBackButton()
{
    if (forceShowBackItem || (m_engine && m_engine->canGoBack())) {
        m_backBtn->setHidden(false);
        return;
    }
    if (WebPageStack *stack = WebPageStack::of(view()->parentWidget())) {
        stack->prune();
        m_backBtn->setHidden(stack->pages.size() < 2);
    }
}

// forceShowBackItem is tested first and so outranks forcePop: with both set, the history is walked
// before the page closes.
void WebVC::back()
{
    if (forceShowBackItem)
        goBack();
    else if (forcePop)
        closePage();
    else
        goBack();
}

// Uses the web view's own history first. After that the page closes only if the stack holds
// another one or forceShowBackItem is set, so a lone page otherwise stays.
void WebVC::goBack()
{
    if (m_engine && m_engine->canGoBack()) {
        m_engine->back();
        return;
    }
    WebPageStack *stack = WebPageStack::of(view()->parentWidget());
    if (stack)
        stack->prune();
    if ((stack && stack->pages.size() >= 2) || forceShowBackItem)
        closePage();
}

// Does nothing for a page that is not in its container's stack, so a second call has no effect.
void WebVC::closePage()
{
    WebPageStack *stack = WebPageStack::of(view()->parentWidget());
    if (!stack || !stack->pages.contains(this))
        return;
    stack->pages.removeAll(QPointer<WebVC>(this));
    stopTimer();
    QWidget *pageView = view();
    LayoutPin::remove(pageView);
    pageView->hide();
    pageView->setParent(nullptr);
    // Taken from the stack object, so the container's end no longer deletes this page. deleteLater
    // then frees it only after the click handler that may have led here has returned.
    setParent(nullptr);
    deleteLater();
}

void WebVC::onRightAction()
{
    if (rightAction)
        rightAction();
}

// Both tests are needed: the origin test alone would admit any site on its own page, the service
// test alone a foreign frame inside a service page.
bool WebVC::mayTalkToTheClient(const QUrl &securityOrigin) const
{
    // A frame of another origin (an advertisement, an embedded site) or a
    // page away from the service may not.
    const QUrl pageUrl = m_engine ? m_engine->url() : QUrl();
    return ServiceHosts::isServiceUrl(pageUrl) && ServiceHosts::sameOrigin(securityOrigin, pageUrl);
}

void WebVC::runJavaScriptAlert(const QUrl &securityOrigin, const QString &message)
{
    if (!mayTalkToTheClient(securityOrigin)) {
        logInfo({QStringLiteral("alert ignored from"), securityOrigin.toString(QUrl::RemoveUserInfo)});
        Q_EMIT alertRefused(securityOrigin);
        return;
    }
    if (m_alert && m_alert->isPresented()) {
        // One box per page: a script cannot stack boxes over the window.
        logInfo({QStringLiteral("alert ignored: the page's alert box is open")});
        return;
    }
    auto *box = new AlertVC(t("tips"), message, QPixmap(), {t("confirm")}, true);
    m_alert = box;
    box->show(false, true);
}

void WebVC::runJavaScriptConfirm(const QUrl &securityOrigin, const QString &message)
{
    trace("--js data-->", message);
    if (!mayTalkToTheClient(securityOrigin)) {
        logInfo({QStringLiteral("bridge message ignored from"), securityOrigin.toString(QUrl::RemoveUserInfo)});
        Q_EMIT bridgeRefused(securityOrigin);
        return;
    }
    if (bridge)
        bridge(message);
}

bool WebVC::webAcceptNavigation(const QUrl &url, WebNavigationType type, bool isMainFrame)
{
    return decidePolicy(url, type, isMainFrame);
}

void WebVC::webNewWindowRequested(const QUrl &url, WebNavigationType type)
{
    newWindowRequested(url, type);
}

void WebVC::webJavaScriptAlert(const QUrl &securityOrigin, const QString &message)
{
    runJavaScriptAlert(securityOrigin, message);
}

void WebVC::webJavaScriptConfirm(const QUrl &securityOrigin, const QString &message)
{
    runJavaScriptConfirm(securityOrigin, message);
}

// decidePolicy calls this before it decides, so action also hears of subframe addresses and of
// those then refused.
void ZKWebVC::didNavigate(const QUrl &address, WebNavigationType, bool)
{
    if (action)
        action(address.isEmpty() ? QString() : address.toString());
}
