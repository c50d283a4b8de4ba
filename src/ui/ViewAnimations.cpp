/*
 * Shakes a widget by animating its position, or spins its picture through a graphics effect. Both
 * start by calling removeAll, so a widget has at most one of these animations at a time. No
 * separate table is kept: an animation is a child of its widget and is found by an object name
 * built from the widget and the kind. Pausing, resuming and isAnimating rely on that name, and
 * clearing it takes the animation out of use before it is deleted.
 */
#include "ViewAnimations.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace {

constexpr int kShakeMs = 250;
// Horizontal distances from the resting place, in pixels, swinging to both sides and dying away.
constexpr int kShakeOffsets[] = {-15, 15, -10, 10, -8, 8, -6, 6, -4, 4};

// Draws the widget's picture turned about its centre.
class RotationEffect : public QGraphicsEffect
{
public:
    explicit RotationEffect(QObject *parent) : QGraphicsEffect(parent) {}
    void setAngle(double degrees)
    {
        m_angle = degrees;
        update();
    }
    double angle() const { return m_angle; }

    // Room for the turned corners.
    QRectF boundingRectFor(const QRectF &rect) const override
    {
        // The diagonal is the widest extent at any angle: a 30 x 40 widget gets a 50 x 50 square
        // around the same centre.
        const qreal d = std::hypot(rect.width(), rect.height());
        return QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d);
    }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        // The size in logical units keeps the centre right on high-density screens: a picture 200
        // pixels wide at ratio 2 counts as 100, with its centre at 50.
        const QSizeF logical = picture.deviceIndependentSize();
        const QPointF centre = QPointF(offset) + QPointF(logical.width() / 2, logical.height() / 2);
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(centre);
        painter->rotate(m_angle);
        painter->translate(-centre);
        painter->drawPixmap(offset, picture);
        painter->restore();
    }

private:
    double m_angle = 0;
};

QString kindName(ViewAnimations::Kind kind)
{
    return kind == ViewAnimations::Kind::shake ? QStringLiteral("shake") : QStringLiteral("rotationZ");
}

void removeAll(QWidget *view)
{
    for (auto kind : {ViewAnimations::Kind::shake, ViewAnimations::Kind::rotation}) {
        if (QAbstractAnimation *running = ViewAnimations::animation(view, kind)) {
            // deleteLater leaves the object among the children for a while; without its name,
            // animation() no longer finds it.
            running->setObjectName(QString());
            // A shake stopped half way leaves the widget where it started.
            if (auto *move = qobject_cast<QPropertyAnimation *>(running))
                view->move(move->property("velto_origin").toPoint());
            running->stop();
            // A shake cut short does not emit finished, so its own clean-up would not run.
            running->deleteLater();
        }
    }
    // Other kinds of effect on the widget are left alone. Setting null deletes the rotation
    // effect, and the picture is upright again.
    if (dynamic_cast<RotationEffect *>(view->graphicsEffect()))
        view->setGraphicsEffect(nullptr);
}

} // namespace

namespace ViewAnimations {

// Gives names such as "QLabel(0x1f00)_shake". The kind at the end keeps the two animations of one
// widget apart.
QString animationKey(const QWidget *view, Kind kind)
{
    return QStringLiteral("%1(0x%2)_%3")
        .arg(QString::fromLatin1(view->metaObject()->className()))
        .arg(quintptr(view), 0, 16)
        .arg(kindName(kind));
}

QAbstractAnimation *animation(const QWidget *view, Kind kind)
{
    if (!view)
        return nullptr;
    return view->findChild<QAbstractAnimation *>(animationKey(view, kind), Qt::FindDirectChildrenOnly);
}

bool isAnimating(const QWidget *view, Kind kind)
{
    return animation(view, kind) != nullptr;
}

void shake(QWidget *view)
{
    if (!view)
        return;
    // Must come before pos() is read. If a shake from x = 100 is interrupted at 115, this puts the
    // widget back at 100; otherwise 115 would become the new resting place.
    removeAll(view);
    const QPoint origin = view->pos();
    auto *move = new QPropertyAnimation(view, "pos", view);
    move->setObjectName(animationKey(view, Kind::shake));
    move->setProperty("velto_origin", origin);
    move->setDuration(kShakeMs);
    move->setStartValue(origin);
    const int steps = int(std::size(kShakeOffsets));
    // Ten offsets split the run into eleven equal parts, so the first, -15, is reached at 1/11 of
    // 250 ms, about 23 ms. Start and end stay at the origin.
    for (int i = 0; i < steps; ++i)
        move->setKeyValueAt(double(i + 1) / double(steps + 1), origin + QPoint(kShakeOffsets[i], 0));
    move->setEndValue(origin);
    const QPointer<QPropertyAnimation> guard(move);
    QObject::connect(move, &QAbstractAnimation::finished, view, [guard] {
        if (guard) {
            // isAnimating turns false at once, although deletion waits for the event loop.
            guard->setObjectName(QString());
            guard->deleteLater();
        }
    });
    move->start();
}

void startRotation(QWidget *view, bool increasing, double durationSeconds)
{
    if (!view)
        return;
    removeAll(view);
    auto *effect = new RotationEffect(view);
    // The widget takes ownership of the effect and deletes any other effect it had.
    view->setGraphicsEffect(effect);
    auto *spin = new QVariantAnimation(view);
    spin->setObjectName(animationKey(view, Kind::rotation));
    spin->setStartValue(0.0);
    // Positive angles turn clockwise in Qt's painting coordinates, so increasing means clockwise.
    spin->setEndValue(increasing ? 360.0 : -360.0);
    // Rounded to whole milliseconds, 0.5 becoming 500; zero or a negative duration becomes 1 ms.
    spin->setDuration(qMax(1, int(std::lround(durationSeconds * 1000.0))));
    spin->setLoopCount(-1);
    // The effect can be replaced and deleted while the spin still runs, so each step checks that
    // it exists.
    const QPointer<RotationEffect> target(effect);
    QObject::connect(spin, &QVariantAnimation::valueChanged, view, [target](const QVariant &value) {
        if (target)
            target->setAngle(value.toDouble());
    });
    spin->start();
}

void pauseAnimation(QWidget *view)
{
    // A null view is harmless here, as animation() returns null for it. A paused animation keeps
    // its name and still counts as animating.
    for (auto kind : {Kind::shake, Kind::rotation})
        if (QAbstractAnimation *a = animation(view, kind); a && a->state() == QAbstractAnimation::Running)
            a->pause();
}

void resumeAnimation(QWidget *view)
{
    for (auto kind : {Kind::shake, Kind::rotation})
        if (QAbstractAnimation *a = animation(view, kind); a && a->state() == QAbstractAnimation::Paused)
            a->resume();
}

double rotationAngle(const QWidget *view)
{
    if (!view)
        return 0;
    // Without a rotation effect the angle is 0, the same as for a spin that has just begun.
    const auto *effect = dynamic_cast<const RotationEffect *>(view->graphicsEffect());
    return effect ? effect->angle() : 0;
}

} // namespace ViewAnimations
