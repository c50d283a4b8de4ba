#include "LayerView.h"

#include <QPainter>
#include <QPainterPath>

LayerView::LayerView(QWidget *parent) : QWidget(parent) {}

void LayerView::setLayerBackgroundColor(const QColor &color)
{
    m_background = color;
    update();
}

void LayerView::setLayerBorder(const QColor &color, qreal width)
{
    m_borderColor = color;
    m_borderWidth = width;
    update();
}

void LayerView::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

void LayerView::paintEvent(QPaintEvent *)
{
    if ((!m_background.isValid() || m_background.alpha() == 0) && m_borderWidth <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, m_cornerRadius > 0);
    const QRectF bounds = rect();
    if (m_background.isValid() && m_background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
        painter.fillPath(path, m_background);
    }
    if (m_borderWidth > 0 && m_borderColor.isValid()) {
        const qreal half = m_borderWidth / 2.0;
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), m_cornerRadius, m_cornerRadius);
    }
}
