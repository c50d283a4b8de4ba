/*
 * Draws a ring and, over it, an arc that unwinds from a full circle to nothing. closeConnect puts
 * the arc widget on the ring, gives it a path for the present size and starts an animation that
 * moves its stroke end from 1 to 0. A run that ends by itself takes the arc off the ring; a run
 * stopped by a new closeConnect leaves it there for the new run. m_animation names the current
 * run, and the handlers compare against it to tell the two endings apart.
 */
#include "VPNAnimationView.h"

#include "Colors.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPathStroker>
#include <QVariantAnimation>

#include <algorithm>

VPNArcLayer::VPNArcLayer(QWidget *parent) : QWidget(parent)
{
    // The arc lies over the ring, so mouse events have to pass through it to what is beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("connectlayer"));
}

void VPNArcLayer::setStrokeEnd(qreal end)
{
    m_strokeEnd = std::clamp<qreal>(end, 0, 1);
    update();
}

void VPNArcLayer::paintEvent(QPaintEvent *)
{
    if (m_strokeEnd <= 0 || path.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(strokeColor, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (m_strokeEnd >= 1) {
        painter.drawPath(path);
        return;
    }
    // The part of the path from its start up to strokeEnd of its length.
    QPainterPath part;
    // About one segment per unit of drawn length, but at least two: a length of 300 at strokeEnd
    // 0.5 gives 150 segments, the last ending exactly at 0.5.
    const int steps = std::max(2, int(path.length() * m_strokeEnd));
    part.moveTo(path.pointAtPercent(0));
    for (int i = 1; i <= steps; ++i)
        part.lineTo(path.pointAtPercent(m_strokeEnd * i / steps));
    painter.drawPath(part);
}

VPNAnimationView::VPNAnimationView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("connectAnimView"));
}

VPNAnimationView::~VPNAnimationView()
{
    // m_animation is still set here, so the stateChanged handler ignores this stop.
    if (m_animation)
        m_animation->stop();
    // The arc's view is the ring's own, also while it is off the ring.
    if (m_connectlayer && m_connectlayer->parentWidget() != this)
        delete m_connectlayer.data();
}

QRectF VPNAnimationView::trackRect(const QSizeF &size)
{
    // A size of 100 by 100 gives a circle 98 wide, the same one that arcRadius describes with 49,
    // so the arc covers the track.
    return QRectF(1, 1, size.width() - 2, size.height() - 2);
}

QPointF VPNAnimationView::arcCentre(const QSizeF &size)
{
    return QPointF(size.width() / 2, size.height() / 2);
}

qreal VPNAnimationView::arcRadius(const QSizeF &size)
{
    return std::min(size.width(), size.height()) / 2 - 1;
}

VPNArcLayer *VPNAnimationView::connectlayer()
{
    if (!m_connectlayer) {
        m_connectlayer = new VPNArcLayer;
        m_connectlayer->setGeometry(rect());
        m_connectlayer->lineWidth = 2;
    }
    return m_connectlayer;
}

bool VPNAnimationView::isConnectlayerAttached() const
{
    return m_connectlayer && m_connectlayer->parentWidget() == this;
}

void VPNAnimationView::removeConnectlayer()
{
    if (isConnectlayerAttached()) {
        m_connectlayer->hide();
        // The widget is kept for the next closeConnect. Without a parent it is no longer deleted
        // with the ring's children, so the destructor does it.
        m_connectlayer->setParent(nullptr);
    }
}

void VPNAnimationView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colorFromHexString(QStringLiteral("#E8F5FF"), 1), lineWidth, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(trackRect(size()));
    // Ended first, so that updateDraw can open a painter of its own on this widget.
    painter.end();
    if (updateDraw)
        updateDraw();
}

void VPNAnimationView::closeConnect()
{
    VPNArcLayer *layer = connectlayer();
    // Any unwinding still running ends as interrupted (its arc stays).
    if (m_animation) {
        QVariantAnimation *old = m_animation;
        // Cleared before stop(), which runs the stateChanged handler at once: the handler counts a
        // stop as an interruption only when m_animation no longer names its animation.
        m_animation = nullptr;
        old->stop();
    }

    // One full turn clockwise on screen, starting at the top: AppKit's arc
    // from pi/2 by -2 pi in y-up coordinates.
    const QSizeF bounds = size();
    const QPointF centre = arcCentre(bounds);
    const qreal radius = arcRadius(bounds);
    QPainterPath path;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt counts angles counter-clockwise from three o'clock, so 90 is the top and a sweep of -360
    // runs clockwise.
    path.arcMoveTo(circle, 90);
    path.arcTo(circle, 90, -360);
    layer->path = path;
    layer->strokeColor = colorFromHexString(QStringLiteral("#229FFF"), 1);
    if (layer->parentWidget() != this) {
        layer->setParent(this);
        // setParent leaves a widget hidden, so it has to be shown again.
        layer->show();
    }
    layer->raise();

    auto *animation = new QVariantAnimation(this);
    animation->setObjectName(QStringLiteral("closeConnect()"));
    animation->setDuration(int(animationDuration * 1000));
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QPointer<VPNArcLayer> target = layer;
    connect(animation, &QVariantAnimation::valueChanged, layer, [target](const QVariant &value) {
        if (target)
            target->setStrokeEnd(value.toReal());
    });
    connect(animation, &QAbstractAnimation::finished, this, [this, animation] {
        // Removed on completion, like the layer animation it stands for.
        animation->deleteLater();
        if (m_animation == animation) {
            m_animation = nullptr;
            animationDidStop(true);
        }
    });
    connect(animation, &QAbstractAnimation::stateChanged, this,
            [this, animation](QAbstractAnimation::State now, QAbstractAnimation::State) {
                if (now == QAbstractAnimation::Stopped && m_animation != animation &&
                    animation->currentTime() < animation->duration()) {
                    animation->deleteLater();
                    animationDidStop(false);
                }
            });
    // Set before start(), because the finished handler takes the arc off only for the animation
    // named here.
    m_animation = animation;
    layer->setStrokeEnd(1.0);
    animation->start();
}

void VPNAnimationView::animationDidStop(bool finished)
{
    if (finished)
        removeConnectlayer();
}
