/*
 * Draws a pixmap stretched over the widget and turned by m_angle. While a rotation runs, each
 * animation step sets the angle and asks for a repaint.
 */
#include "SpinnerView.h"

#include <QPainter>
#include <QVariantAnimation>

SpinnerView::SpinnerView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SpinnerView::setImage(const QPixmap &image)
{
    m_image = image;
    update();
}

void SpinnerView::startRotation()
{
    // Without this, the earlier animation would keep writing m_angle alongside the new one.
    stopRotation();
    auto *rotation = new QVariantAnimation(this);
    rotation->setObjectName(QStringLiteral("kLoadRotation"));
    rotation->setStartValue(0.0);
    rotation->setEndValue(360.0);
    rotation->setDuration(1000);
    rotation->setLoopCount(-1);
    connect(rotation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
    m_rotation = rotation;
    // The animation deletes itself once stopped, and the QPointer then becomes null.
    rotation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SpinnerView::stopRotation()
{
    if (m_rotation)
        m_rotation->stop();
    m_angle = 0;
}

bool SpinnerView::isRotating() const
{
    // Deletion waits for the event loop, so a stopped animation can still be there; its state
    // decides.
    return m_rotation && m_rotation->state() == QAbstractAnimation::Running;
}

void SpinnerView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.rotate(m_angle);
    painter.translate(-centre);
    painter.drawPixmap(QRectF(rect()), m_image, QRectF(QPointF(0, 0), QSizeF(m_image.size())));
}
