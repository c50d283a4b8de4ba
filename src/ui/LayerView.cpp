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
    paintLayer(painter, rect(), m_background, m_borderColor, m_borderWidth, m_cornerRadius);
}

void LayerView::paintLayer(QPainter &painter, const QRectF &bounds, const QColor &background,
                           const QColor &borderColor, qreal borderWidth, qreal cornerRadius)
{
    if (background.isValid() && background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(bounds, cornerRadius, cornerRadius);
        painter.fillPath(path, background);
    }
    if (borderWidth > 0 && borderColor.isValid()) {
        const qreal half = borderWidth / 2.0;
        painter.setPen(QPen(borderColor, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), cornerRadius, cornerRadius);
    }
}
