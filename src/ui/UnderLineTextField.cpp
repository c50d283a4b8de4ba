/*
 * Paints an ordinary line edit, then a line in m_lineColor, which starts as the theme colour.
 */
#include "UnderLineTextField.h"

#include "Colors.h"

#include <QPainter>

UnderLineTextField::UnderLineTextField(QWidget *parent) : QLineEdit(parent), m_lineColor(themeColor()) {}

void UnderLineTextField::setLineColor(const QColor &color)
{
    m_lineColor = color;
    update();
}

QRect UnderLineTextField::underlineRect() const
{
    return QRect(0, height() - 1, width(), 1);
}

void UnderLineTextField::paintEvent(QPaintEvent *event)
{
    // The base class paints first; the other way round it could cover the line.
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(underlineRect(), m_lineColor);
}
