#include "HUD.h"

#include "AppFont.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayoutPin.h"
#include "PresentationHost.h"
#include "SpinnerView.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

HUD::HUD(const QString &message) : QWidget(nullptr), m_message(message)
{
    setGeometry(0, 0, 0, 0);
    setupUI();
}

HUD::~HUD()
{
    cancelTimers();
    if (m_maskView && m_maskView->parent() != this)
        delete m_maskView.data();
    std::printf("--->HUD.cpp[71],deinit\n");
    std::fflush(stdout);
}

void HUD::setupUI()
{
    setAttribute(Qt::WA_NoSystemBackground);
    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);

    m_iconIV = new SpinnerView(this);
    m_iconIV->setImage(ImageAssets::named(QStringLiteral("loading")));

    m_lab = new FlatButton(this);
    m_lab->applyFlatStyle();
    m_lab->setFont(AppFont::named(QStringLiteral("PingFangSC-Regular"), 12));
    m_lab->setTitleColor(Qt::white);
    m_lab->setText(m_message);
    m_lab->setLayerBackgroundColor(Qt::transparent);
    m_lab->setFocusPolicy(Qt::NoFocus);
    resize(m_boxSize.toSize());
    layoutChildren();
}

FlatButton *HUD::maskView()
{
    if (!m_maskView) {
        m_maskView = new FlatButton;
        m_maskView->applyFlatStyle();
        m_maskView->setText(QString());
        m_maskView->setLayerBackgroundColor(Qt::transparent);
        m_maskView->setFocusPolicy(Qt::NoFocus);
        m_maskView->setObjectName(QStringLiteral("hudMask"));
        m_maskView->hide();
    }
    return m_maskView;
}

void HUD::setMessage(const QString &message)
{
    m_message = message;
    m_lab->setText(message);
    updateStyle(m_style);
}

void HUD::setStyle(const UIStyle &style)
{
    m_style = style;
    updateStyle(style);
}

void HUD::setIsNeedMask(bool needMask)
{
    m_isNeedMask = needMask;
    // Without its mask the HUD only tells: clicks go through it to whatever is
    // under it (a field the user is about to type into).
    setAttribute(Qt::WA_TransparentForMouseEvents, !needMask);
    FlatButton *mask = maskView();
    // A mask outside any container would be a window of its own: it only shows in one.
    mask->setVisible(needMask && mask->parentWidget() && !isHidden());
}

void HUD::updateStyle(const UIStyle &style)
{
    switch (style.kind) {
    case UIStyle::Kind::success:
        layoutText(style.icon.isNull() ? ImageAssets::named(QStringLiteral("hud_success")) : style.icon);
        break;
    case UIStyle::Kind::fail:
        layoutText(style.icon.isNull() ? ImageAssets::named(QStringLiteral("close")) : style.icon);
        break;
    case UIStyle::Kind::text:
        layoutText(QPixmap());
        break;
    case UIStyle::Kind::load:
        m_lab->setImage(QPixmap());
        m_lab->setText(m_message);
        m_iconIV->show();
        setBoxSize(QSizeF(kLoadSide, kLoadSide));
        layoutChildren();
        break;
    }
}

void HUD::layoutText(const QPixmap &icon)
{
    m_iconIV->hide();
    qreal iconWidth = 0;
    if (!icon.isNull()) {
        m_lab->setImage(icon);
        m_lab->setImagePosition(FlatButton::ImagePosition::ImageLeading);
        m_lab->setText(QStringLiteral(" ") + m_message);
        iconWidth = icon.deviceIndependentSize().width();
    } else {
        // A text bar shows no icon left over from an earlier style.
        m_lab->setImage(QPixmap());
        m_lab->setText(m_message);
    }
    // One line of text: the bar is as wide as the text, at least kTextMinWidth,
    // and no wider than the container leaves room for.
    const qreal measured = QFontMetricsF(m_lab->font()).horizontalAdvance(m_lab->text());
    qreal width = iconWidth + measured + 19;
    if (width <= kTextMinWidth)
        width = kTextMinWidth;
    if (QWidget *host = parentWidget(); host && host->width() > kTextMinWidth + 20)
        width = qMin(width, qreal(host->width() - 20));
    setBoxSize(QSizeF(width, 40));
    layoutChildren();
    if (!m_boxAnimation || m_boxAnimation->state() != QAbstractAnimation::Running)
        showAnimation();
}

void HUD::setBoxSize(const QSizeF &size)
{
    m_boxSize = size;
    if (parentWidget())
        LayoutPin::centre(this, size);
    else
        resize(size.toSize());
}

void HUD::layoutChildren()
{
    const int w = width();
    const int h = height();
    const int labHeight = qMin(h, m_lab->sizeHint().height());
    if (m_style.kind == UIStyle::Kind::load) {
        m_iconIV->setGeometry(QRectF(kLoadSide * 0.5 - kIconSide * 0.5, 20, kIconSide, kIconSide).toRect());
        m_lab->setGeometry(4, h - 18 - labHeight, qMax(0, w - 8), labHeight);
    } else {
        m_lab->setGeometry(4, (h - labHeight) / 2, qMax(0, w - 8), labHeight);
    }
    setScaleY(m_scaleY);
}

void HUD::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void HUD::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 153));
}

void HUD::setScaleY(qreal scale)
{
    m_scaleY = qBound<qreal>(0.0, scale, 1.0);
    // Scaling the box vertically about its centre: everything outside the
    // scaled band is clipped away.
    if (m_scaleY >= 1.0) {
        clearMask();
        return;
    }
    const int band = qRound(height() * m_scaleY);
    if (band <= 0)
        setMask(QRegion(-2, -2, 1, 1)); // nothing of the box is visible
    else
        setMask(QRegion(0, (height() - band) / 2, width(), band));
}

qreal HUD::opacity() const
{
    return m_opacity ? m_opacity->opacity() : 1.0;
}

QAbstractAnimation *HUD::layerAnimation() const
{
    return m_boxAnimation;
}

void HUD::stopBoxAnimation()
{
    if (m_boxAnimation) {
        m_boxAnimation->stop();
        m_boxAnimation->deleteLater();
        m_boxAnimation = nullptr;
    }
}

void HUD::startLoadingAnimation()
{
    m_iconIV->startRotation();
}

void HUD::showAnimation()
{
    stopBoxAnimation();
    auto *grow = new QPropertyAnimation(this, "scaleY", this);
    grow->setObjectName(QStringLiteral("kTextShow"));
    grow->setStartValue(0.0);
    grow->setEndValue(1.0);
    grow->setDuration(250);
    grow->setEasingCurve(QEasingCurve::InOutQuad);
    m_boxAnimation = grow;
    grow->start();
}

QParallelAnimationGroup *HUD::dismissAnimation()
{
    stopBoxAnimation();
    auto *group = new QParallelAnimationGroup(this);
    group->setObjectName(QStringLiteral("kTextDismiss"));
    auto *shrink = new QPropertyAnimation(this, "scaleY", group);
    shrink->setStartValue(1.0);
    shrink->setEndValue(0.0);
    shrink->setDuration(250);
    shrink->setEasingCurve(QEasingCurve::InOutQuad);
    auto *fade = new QPropertyAnimation(m_opacity, "opacity", group);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(250);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    group->addAnimation(shrink);
    group->addAnimation(fade);
    m_boxAnimation = group;
    return group;
}

void HUD::cancelTimers()
{
    TimeSource &time = TimeSource::current();
    time.cancel(m_timedDismiss);
    time.cancel(m_pendingEnd);
    for (TimeSource::TaskId id : std::as_const(m_safetyDismissals))
        time.cancel(id);
    m_timedDismiss = 0;
    m_pendingEnd = 0;
    m_safetyDismissals.clear();
}

HUD *HUD::show(const std::optional<QString> &message, QWidget *container, const UIStyle &style, bool isNeedMask,
               double duration)
{
    if (!onMainThread()) {
        const QPointer<QWidget> guard(container);
        const bool hadContainer = container != nullptr;
        QMetaObject::invokeMethod(
            this,
            [this, guard, hadContainer, message, style, isNeedMask, duration]() {
                if (hadContainer && !guard)
                    return; // the container went away meanwhile
                showOnMainThread(message, guard, style, isNeedMask, duration, true);
            },
            Qt::QueuedConnection);
        return this;
    }
    return showOnMainThread(message, container, style, isNeedMask, duration, false);
}

HUD *HUD::showOnMainThread(const std::optional<QString> &message, QWidget *container, const UIStyle &style,
                           bool isNeedMask, double duration, bool heldByOtherThread)
{
    if (heldByOtherThread)
        m_heldByOtherThread = true;
    QWidget *host = container ? container : PresentationHost::windowContentView();
    HUD *shown = this;
    if (host) {
        HUD *existing = nullptr;
        for (QObject *child : host->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (widget && widget->metaObject() == metaObject()) {
                existing = static_cast<HUD *>(widget);
                break;
            }
        }
        if (existing) {
            shown = existing;
        } else {
            FlatButton *mask = maskView();
            mask->setParent(host);
            LayoutPin::fill(mask);
            setParent(host);
            LayoutPin::centre(this, m_boxSize);
        }
    } else {
        // No main window: configured, shown nowhere, and taken down at once.
        QMetaObject::invokeMethod(this, &HUD::dismiss, Qt::QueuedConnection);
    }

    std::optional<QString> text = message;
    if (shown != this) {
        m_shownInstead = shown;
        // An ended HUD brought back keeps nothing of its last showing: without a
        // new message it takes this HUD's.
        if (!text && !shown->isShowing())
            text = m_message;
        if (!parentWidget()) {
            if (m_heldByOtherThread) {
                // Kept (hidden, with the HUD shown instead) for its caller.
                setParent(shown);
                setVisible(false);
            } else {
                QTimer::singleShot(0, this, [this]() {
                    if (!parentWidget())
                        deleteLater();
                });
            }
        }
    } else {
        m_shownInstead = nullptr;
    }
    shown->present(text, style, isNeedMask, duration);
    return shown;
}

void HUD::present(const std::optional<QString> &message, const UIStyle &style, bool isNeedMask, double duration)
{
    // This showing replaces whatever the last one left pending: its timed
    // dismissal, its safety dismissal and a dismissal in progress.
    cancelTimers();
    stopBoxAnimation();
    m_opacity->setOpacity(1.0);
    setScaleY(1.0);

    if (parentWidget()) {
        FlatButton *mask = maskView();
        if (mask->parentWidget() != parentWidget()) {
            mask->setParent(parentWidget());
            LayoutPin::fill(mask);
        }
        mask->raise();
        raise();
        setVisible(true);
    }
    if (message)
        setMessage(*message);
    if (style.kind == UIStyle::Kind::load)
        startLoadingAnimation();
    setIsNeedMask(isNeedMask);
    setStyle(style);

    TimeSource &time = TimeSource::current();
    if (duration > 0) {
        m_timedDismiss = time.schedule(qint64(duration * 1000.0), this, [this]() {
            m_timedDismiss = 0;
            dismiss();
        });
    }
    m_isShowing = true;
    m_safetyDismissals.append(time.schedule(kSafetyDismissMs, this, [this]() { dismiss(); }));
}

void HUD::post(const QString &message, const UIStyle &style, bool isNeedMask, double duration, QWidget *container)
{
    const QPointer<QWidget> guard(container);
    const bool hadContainer = container != nullptr;
    auto work = [message, style, isNeedMask, duration, guard, hadContainer]() {
        if (hadContainer && !guard)
            return;
        auto *hud = new HUD(QStringLiteral("正在请求..."));
        hud->show(message, guard, style, isNeedMask, duration);
    };
    if (onMainThread())
        work();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::QueuedConnection);
}

void HUD::dismiss()
{
    if (!onMainThread()) {
        // Everything, the showing state included, is looked at on the main thread.
        QMetaObject::invokeMethod(this, &HUD::dismiss, Qt::QueuedConnection);
        return;
    }
    if (m_shownInstead && m_shownInstead != this && !m_isShowing.load()) {
        m_shownInstead->dismiss();
        return;
    }
    if (!m_isShowing.load())
        return;
    if (m_style.kind == UIStyle::Kind::load) {
        end();
        return;
    }
    if (m_pendingEnd)
        return; // already fading out
    m_opacity->setOpacity(1.0);
    dismissAnimation()->start();
    m_pendingEnd = TimeSource::current().schedule(250, this, [this]() {
        m_pendingEnd = 0;
        end();
    });
}

void HUD::end()
{
    if (!onMainThread()) {
        QMetaObject::invokeMethod(this, &HUD::end, Qt::QueuedConnection);
        return;
    }
    cancelTimers();
    stopBoxAnimation();
    m_iconIV->stopRotation();
    maskView()->hide();
    setVisible(false);
    m_isShowing = false;
    if (!parentWidget() && !m_heldByOtherThread)
        deleteLater(); // never attached anywhere: nothing can show it again
}
