#include "PopoverBGView.h"

#include "LayerView.h"

#include <QEvent>
#include <QPainter>

PopoverBGView::PopoverBGView(QWidget *parent) : QWidget(parent)
{
    if (parent)
        attachStrip();
}

PopoverBGView::~PopoverBGView()
{
    delete m_strip.data();
}

QRect PopoverBGView::stripGeometry(const QRect &v, int preferredEdge)
{
    switch (preferredEdge) {
    case 0: // min X
        return QRect(v.right() + 1, v.top(), kStripSide, v.height());
    case 1: // min Y: below
        return QRect(v.left(), v.bottom() + 1, v.width(), kStripSide);
    case 2: // max X
        return QRect(v.left() - kStripSide, v.top(), kStripSide, v.height());
    default: // max Y: above
        return QRect(v.left(), v.top() - kStripSide, v.width(), kStripSide);
    }
}

void PopoverBGView::setPreferredEdge(int edge)
{
    preferredEdge = edge;
    placeStrip();
}

bool PopoverBGView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
        attachStrip();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        placeStrip();
        break;
    default:
        break;
    }
    return handled;
}

void PopoverBGView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), color);
}

void PopoverBGView::attachStrip()
{
    QWidget *superview = parentWidget();
    if (!superview) {
        delete m_strip.data();
        return;
    }
    if (!m_strip || m_strip->parentWidget() != superview) {
        delete m_strip.data();
        auto *strip = new LayerView(superview);
        strip->setObjectName(QStringLiteral("popoverStrip"));
        strip->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_strip = strip;
    }
    static_cast<LayerView *>(m_strip.data())->setLayerBackgroundColor(color);
    placeStrip();
    m_strip->show();
    m_strip->stackUnder(this);
}

void PopoverBGView::placeStrip()
{
    if (!m_strip)
        return;
    static_cast<LayerView *>(m_strip.data())->setLayerBackgroundColor(color);
    m_strip->setGeometry(stripGeometry(geometry(), preferredEdge));
}
