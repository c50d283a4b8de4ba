#include "CaretLineEdit.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>

namespace {

// The application's style, with a zero-width text cursor: the field draws its own.
class NoCursorStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle *noCursorStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        auto *s = new NoCursorStyle;
        s->setParent(qApp);
        style = s;
    }
    return style;
}

} // namespace

CaretLineEdit::CaretLineEdit(QWidget *parent) : QLineEdit(parent)
{
    setStyle(noCursorStyle());
}

void CaretLineEdit::setInsertionPointColor(const QColor &color)
{
    m_caretColor = color;
    update();
}

void CaretLineEdit::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (!hasFocus() || hasSelectedText() || isReadOnly())
        return;
    const QRect caret = cursorRect();
    QPainter painter(this);
    const QColor color = m_caretColor.isValid() ? m_caretColor : palette().color(QPalette::Text);
    painter.fillRect(QRect(caret.center().x(), caret.top() + 1, 1, qMax(1, caret.height() - 2)), color);
}
