/*
 * Shows a centred one-line title inside a LayerView and passes hover on to trackingClosure. The
 * constructor builds the label, and later colour changes and resizes work on that same label.
 * Entering and leaving are treated differently while the presentation mask is up.
 */
#include "ActionItemView.h"

#include "BaseVC.h"

#include <QLabel>

ActionItemView::ActionItemView(const QString &title, const QColor &titleColor, const QFont &font, QWidget *parent)
    : LayerView(parent), m_title(title), m_titleColor(titleColor), m_font(font)
{
    setGeometry(0, 0, 0, 0);
    setupUI();
}

void ActionItemView::setupUI()
{
    m_titleText = new QLabel(this);
    m_titleText->setTextFormat(Qt::PlainText);
    m_titleText->setText(m_title);
    m_titleText->setFont(m_font);
    m_titleText->setAlignment(Qt::AlignCenter);
    m_titleText->setTextInteractionFlags(Qt::NoTextInteraction);
    // Lets the mouse through to the view itself, which is what reports hover.
    m_titleText->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette p = m_titleText->palette();
    p.setColor(QPalette::WindowText, m_titleColor);
    m_titleText->setPalette(p);
}

void ActionItemView::resizeEvent(QResizeEvent *event)
{
    LayerView::resizeEvent(event);
    // One line, centred; as high as the font needs (16 at least), never
    // higher than the view.
    const int lineHeight = qMin(height(), qMax(16, m_titleText->sizeHint().height()));
    // With a hint of 20, a view 40 high puts the line at y 10; a view only 10 high cuts the line
    // to 10 at y 0.
    m_titleText->setGeometry(0, (height() - lineHeight) / 2, width(), lineHeight);
}

void ActionItemView::setBorder(const QColor &color, qreal width)
{
    setLayerBorder(color, width);
}

void ActionItemView::setColors(const QColor &border, const QColor &text, const QColor &background)
{
    setLayerBorder(border, layerBorderWidth());
    QPalette p = m_titleText->palette();
    p.setColor(QPalette::WindowText, text);
    m_titleText->setPalette(p);
    setLayerBackgroundColor(background);
}

void ActionItemView::enterEvent(QEnterEvent *)
{
    // Enter is dropped under the mask, but Leave has no such check, so a hover that began earlier
    // still ends.
    if (isPresentationMaskShown())
        return;
    if (trackingClosure)
        trackingClosure(QEvent::Enter);
}

void ActionItemView::leaveEvent(QEvent *)
{
    if (trackingClosure)
        trackingClosure(QEvent::Leave);
}
