/*
 * Presents pages as overlays in the main view and takes them away again. One list shared by all
 * pages, ordered bottom to top, records who is up and who asked for the mask; one shared mask
 * widget is moved about to match it. A page's view is built on first use, put into the host by
 * show and detached by dismiss, so it can be shown again. Dismissal takes the page off the list
 * first, then restacks the mask, then removes the view, at once or after a delay. Pages without a
 * parent are adopted while shown and deleted afterwards.
 */
#include "BaseVC.h"

#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "Localized.h"
#include "LogManager.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "PresentationHost.h"
#include "base/TimeSource.h"
#include "AppFont.h"
#include "Colors.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

struct Presented
{
    QPointer<BaseVC> page;
    bool mask = false;
};

// A guarded pointer, because the mask is a child of the host while shown and is deleted along with
// it; the next request then makes a new one.
QPointer<FlatButton> &maskSlot()
{
    static QPointer<FlatButton> mask;
    return mask;
}

QList<Presented> &stack()
{
    static QList<Presented> pages;
    return pages;
}

QObject *presentationOwner()
{
    // A child of the application, so adopted pages still alive at exit are deleted with it.
    static QObject *owner = new QObject(QCoreApplication::instance());
    return owner;
}

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void removeFromStack(const BaseVC *page)
{
    // Also clears out entries whose page has been destroyed.
    stack().removeIf([page](const Presented &p) { return p.page == page || !p.page; });
}

// Puts the mask right under the topmost page that was shown with it, or takes
// it away when no such page is up.
void restackMask()
{
    FlatButton *mask = maskSlot();
    QWidget *host = PresentationHost::mainView();
    // Searches from the top down. With A (mask), B (no mask) and C (mask) up, dismissing C moves
    // the mask under A, so both A and B can be clicked again.
    for (qsizetype i = stack().size() - 1; i >= 0; --i) {
        const Presented &entry = stack().at(i);
        // The loaded check comes before view(), which would otherwise create a view just to look
        // at it.
        if (!entry.mask || !entry.page || !entry.page->isViewLoaded())
            continue;
        QWidget *pageView = entry.page->view();
        if (!host || pageView->parentWidget() != host)
            continue;
        if (!mask)
            mask = presentationMaskView();
        if (mask->parentWidget() != host)
            mask->setParent(host);
        LayoutPin::fill(mask);
        // Changing a widget's parent hides it, so it has to be shown again; stackUnder works only
        // between siblings, hence the parent check above.
        mask->show();
        mask->stackUnder(pageView);
        return;
    }
    if (mask && mask->parentWidget()) {
        LayoutPin::remove(mask);
        mask->hide();
        // Having no parent is what marks the mask as not shown; the widget itself is kept for the
        // next page.
        mask->setParent(nullptr);
    }
}

} // namespace

FlatButton *presentationMaskView()
{
    QPointer<FlatButton> &mask = maskSlot();
    if (!mask) {
        mask = new FlatButton;
        mask->applyFlatStyle();
        mask->setText(QString());
        mask->setLayerBackgroundColor(Qt::transparent);
        mask->setFocusPolicy(Qt::NoFocus);
        mask->setObjectName(QStringLiteral("presentationMaskView"));
    }
    return mask;
}

bool isPresentationMaskShown()
{
    const FlatButton *mask = maskSlot();
    return mask && mask->parentWidget() != nullptr;
}

BaseVC::BaseVC(QObject *parent) : QObject(parent) {}

BaseVC::~BaseVC()
{
    TimeSource::current().cancel(m_removalTask);
    // Read before the entry is removed, since the answer comes from the list.
    const bool wasPresented = isPresented();
    removeFromStack(this);
    if (m_view) {
        LayoutPin::remove(m_view);
        // The view is not a QObject child of the page, so it is deleted here. If the host has
        // already deleted it, the guarded pointer is null and this is skipped.
        delete m_view.data();
    }
    if (wasPresented)
        restackMask();
    std::printf("--->%s(%p),deinit\n", m_className.isEmpty() ? "BaseVC" : m_className.constData(),
                static_cast<void *>(this));
    std::fflush(stdout);
}

QWidget *BaseVC::view()
{
    if (!m_view) {
        // Kept for the destructor: by then the derived part is gone and metaObject() would name
        // BaseVC.
        m_className = metaObject()->className();
        m_view = loadView();
        // Runs after m_view is set, so viewDidLoad and its overrides can call view() without
        // loading it a second time.
        viewDidLoad();
    }
    return m_view;
}

QWidget *BaseVC::loadView()
{
    auto *v = new LayerView;
    v->setGeometry(0, 0, 0, 0);
    return v;
}

void BaseVC::viewDidLoad()
{
    // A subclass may load another kind of widget, which then keeps its own background.
    if (auto *layer = qobject_cast<LayerView *>(m_view.data()))
        layer->setLayerBackgroundColor(Qt::white);
    auto &center = NotificationCenter::defaultCenter();
    center.addObserver(NotificationName::login(), this, [this](const Notification &) { login(); });
    center.addObserver(NotificationName::logout(), this, [this](const Notification &) { logout(); });
}

QSizeF BaseVC::preferredSize() const
{
    return QSizeF(myWidth, myHeight);
}

bool BaseVC::isPresented() const
{
    for (const Presented &p : std::as_const(stack())) {
        if (p.page == this)
            return true;
    }
    return false;
}

QList<BaseVC *> BaseVC::presentedPages()
{
    QList<BaseVC *> pages;
    for (const Presented &p : std::as_const(stack())) {
        if (p.page)
            pages.append(p.page);
    }
    return pages;
}

void BaseVC::login() {}

void BaseVC::logout() {}

void BaseVC::onClickCloseWithoutAnima()
{
    dismiss(false);
}

void BaseVC::cancelPendingRemoval()
{
    if (m_removalTask) {
        TimeSource::current().cancel(m_removalTask);
        m_removalTask = 0;
    }
}

void BaseVC::show(bool animation, bool mask, std::optional<QSizeF> size, VCCompleteHandler handler)
{
    if (!onMainThread()) {
        // The arguments are copied into the queued call, which Qt drops if the page is destroyed
        // before it runs.
        QMetaObject::invokeMethod(
            this, [this, animation, mask, size, handler]() { show(animation, mask, size, handler); },
            Qt::QueuedConnection);
        return;
    }
    QWidget *host = PresentationHost::mainView();
    if (!host) {
        logInfo({QStringLiteral("no main view to present on"), QString::fromLatin1(metaObject()->className())});
        return;
    }
    // Showing again undoes a pending removal and the fade of an animated dismissal.
    cancelPendingRemoval();
    // A page that is already up is taken out and appended again below, so it moves to the top and
    // is listed once.
    removeFromStack(this);

    if (mask) {
        FlatButton *maskView = presentationMaskView();
        if (maskView->parentWidget() != host)
            maskView->setParent(host);
        LayoutPin::fill(maskView);
        maskView->show();
        // Raised above the pages already up; the new page is raised after it and so ends over the
        // mask.
        maskView->raise();
    }
    if (!complete)
        complete = std::move(handler);

    QWidget *pageView = view();
    pageView->setGraphicsEffect(nullptr);
    if (pageView->parentWidget() != host)
        pageView->setParent(host);
    // Only a page without a parent is adopted; the flag later allows removeViewNow to delete it.
    if (!parent()) {
        setParent(presentationOwner());
        m_adopted = true;
    }
    stack().append(Presented{this, mask});

    const QSizeF pageSize = size ? *size : preferredSize();
    LayoutPin::centre(pageView, pageSize);
    pageView->show();
    pageView->raise();

    if (animation) {
        // The page must be in its final place first, as the slide is measured from there. Ending
        // at y 100 with a height of 190, it starts at y -90.
        const QPoint end = pageView->pos();
        auto *slide = new QPropertyAnimation(pageView, "pos", pageView);
        slide->setObjectName(QStringLiteral("transition_show(animation:mask:size:complete:)"));
        slide->setDuration(250);
        slide->setEasingCurve(QEasingCurve::InOutQuad);
        slide->setStartValue(QPoint(end.x(), end.y() - pageView->height()));
        slide->setEndValue(end);
        // The animation is a child of the view, so it also goes away if the view is deleted
        // halfway.
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void BaseVC::dismiss(bool animation)
{
    if (!onMainThread()) {
        QMetaObject::invokeMethod(this, [this, animation]() { dismiss(animation); }, Qt::QueuedConnection);
        return;
    }
    const bool wasPresented = isPresented();
    removeFromStack(this);
    // The mask stays under the topmost page that was shown with it.
    restackMask();
    // A second dismissal during the delay ends here and leaves the removal already scheduled to
    // run.
    if (!wasPresented || !m_view)
        return;
    if (!animation) {
        cancelPendingRemoval();
        removeViewNow();
        return;
    }
    auto *fade = new QGraphicsOpacityEffect(m_view);
    fade->setOpacity(0.0);
    m_view->setGraphicsEffect(fade);
    cancelPendingRemoval();
    // The page is already off the list while the view waits in the host. Showing it within these
    // 250 ms cancels the task.
    m_removalTask = TimeSource::current().schedule(250, this, [this]() {
        // Cleared first, because the deletion check in removeViewNow takes a non-zero id as a
        // removal still pending.
        m_removalTask = 0;
        removeViewNow();
    });
}

void BaseVC::removeViewNow()
{
    if (m_view) {
        LayoutPin::remove(m_view);
        m_view->hide();
        // Detached so that the host no longer owns the view, which stays with the page for another
        // showing.
        m_view->setParent(nullptr);
    }
    if (m_adopted) {
        // Owned by the presentation: deleted once it is certain nobody shows it again.
        QTimer::singleShot(0, this, [this]() {
            // Asked on a later turn of the event loop: a page dismissed and shown again in one go
            // is presented by now and survives.
            if (!isPresented() && m_removalTask == 0)
                deleteLater();
        });
    }
}

FlatButton *BaseVC::addBackButton()
{
    QWidget *pageView = view();
    auto *outer = new FlatButton(pageView);
    outer->applyFlatStyle();
    outer->setText(QString());
    outer->setLayerBackgroundColor(Qt::transparent);
    outer->setObjectName(QStringLiteral("backButton"));
    LayoutPin::appKitFrame(outer, QRectF(111, 457, 60, 30));
    connect(outer, &QPushButton::clicked, this, &BaseVC::onClickCloseWithoutAnima);

    auto *label = new FlatButton(outer);
    label->applyFlatStyle();
    label->setLayerBackgroundColor(Qt::transparent);
    label->setFlatTitle(Localized::string("返回"), colorFromHexString(QStringLiteral("#798085"), 1.0), AppFont::system(13),
                        Qt::AlignHCenter);
    LayoutPin::fill(label, QMarginsF(22, 0, 0, 0));
    // The label covers the right 60 - 22 = 38 pixels of the outer button and takes the clicks
    // there, so it needs its own connection. The arrow lets clicks through to the outer button.
    connect(label, &QPushButton::clicked, this, &BaseVC::onClickCloseWithoutAnima);

    auto *arrow = new QLabel(outer);
    arrow->setPixmap(ImageAssets::named(QStringLiteral("jsBack")));
    arrow->setScaledContents(true);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    LayoutPin::appKitFrame(arrow, QRectF(0, 4, 22, 22));
    outer->show();
    return outer;
}
