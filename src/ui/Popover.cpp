#include "Popover.h"

#include "PopoverBGView.h"

#include <QPainter>
#include <QPainterPath>

Popover::Popover(QWidget *parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

Popover::~Popover() = default;

void Popover::setContentView(QWidget *content)
{
    m_content = content;
    if (content)
        content->setParent(this);
}

QMargins Popover::frameMargins() const
{
    QMargins m(kMargin, kMargin, kMargin, kMargin);
    switch (m_edge) {
    case 0: m.setRight(kMargin + kArrowLength); break;  // left of the anchor: arrow on the right
    case 1: m.setTop(kMargin + kArrowLength); break;    // below: arrow on top
    case 2: m.setLeft(kMargin + kArrowLength); break;   // right of it: arrow on the left
    default: m.setBottom(kMargin + kArrowLength); break; // above: arrow below
    }
    return m;
}

void Popover::show(const QRect &anchor, int preferredEdge)
{
    m_edge = preferredEdge;
    const QMargins m = frameMargins();
    const QSize contentSize = m_content ? m_content->size() : QSize(0, 0);
    resize(contentSize.width() + m.left() + m.right(), contentSize.height() + m.top() + m.bottom());
    // Content that colours part of the frame learns the edge, so that its
    // strip stands away from the arrow.
    if (auto *background = qobject_cast<PopoverBGView *>(m_content.data()))
        background->setPreferredEdge(m_edge);
    if (m_content) {
        m_content->move(m.left(), m.top());
        m_content->show();
    }
    QPoint topLeft;
    switch (m_edge) {
    case 0: topLeft = QPoint(anchor.left() - width(), anchor.center().y() - height() / 2); break;
    case 1: topLeft = QPoint(anchor.center().x() - width() / 2, anchor.bottom() + 1); break;
    case 2: topLeft = QPoint(anchor.right() + 1, anchor.center().y() - height() / 2); break;
    default: topLeft = QPoint(anchor.center().x() - width() / 2, anchor.top() - height()); break;
    }
    move(topLeft);
    QWidget::show();
}

void Popover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QMargins m = frameMargins();
    const QRectF panel = QRectF(rect()).adjusted(m.left() - kMargin, m.top() - kMargin, -(m.right() - kMargin),
                                                 -(m.bottom() - kMargin));
    QPainterPath path;
    path.addRoundedRect(panel, 6, 6);
    QPolygonF arrow;
    const QPointF c = panel.center();
    const qreal half = kArrowLength;
    switch (m_edge) {
    case 0: arrow << QPointF(panel.right(), c.y() - half) << QPointF(width(), c.y()) << QPointF(panel.right(), c.y() + half); break;
    case 1: arrow << QPointF(c.x() - half, panel.top()) << QPointF(c.x(), 0) << QPointF(c.x() + half, panel.top()); break;
    case 2: arrow << QPointF(panel.left(), c.y() - half) << QPointF(0, c.y()) << QPointF(panel.left(), c.y() + half); break;
    default: arrow << QPointF(c.x() - half, panel.bottom()) << QPointF(c.x(), height()) << QPointF(c.x() + half, panel.bottom()); break;
    }
    path.addPolygon(arrow);
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, frameColor);
}
