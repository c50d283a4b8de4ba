#include "PageKit.h"

#include "LayoutPin.h"

namespace PageKit {

QWidget *fixedView(qreal width, qreal height)
{
    auto *view = new QWidget;
    view->resize(int(width), int(height));
    return view;
}

void placeTop(QWidget *child, qreal x, qreal top, qreal width, qreal height)
{
    const qreal parentHeight = child->parentWidget() ? child->parentWidget()->height() : 0;
    LayoutPin::appKitFrame(child, QRectF(x, parentHeight - top - height, width, height));
}

void placeTopCentred(QWidget *child, qreal top, qreal width, qreal height)
{
    const qreal parentWidth = child->parentWidget() ? child->parentWidget()->width() : 0;
    placeTop(child, (parentWidth - width) / 2.0, top, width, height);
}

} // namespace PageKit

#include <QScrollArea>
#include <QScrollBar>

#include "LayerView.h"

namespace PageKit {

QScrollArea *makeList(QWidget *parent, const QColor &background)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new LayerView;
    content->setLayerBackgroundColor(background);
    area->setWidget(content);
    area->setWidgetResizable(false);
    QPalette p = area->palette();
    p.setColor(QPalette::Window, background);
    area->setPalette(p);
    area->viewport()->setAutoFillBackground(background.alpha() > 0);
    area->viewport()->setPalette(p);
    return area;
}

QWidget *listContent(QScrollArea *list)
{
    return list->widget();
}

void layoutRows(QScrollArea *list, const QList<QWidget *> &rows, qreal rowHeight)
{
    QWidget *content = list->widget();
    const int width = list->viewport()->width() > 0 ? list->viewport()->width() : list->width();
    int y = 0;
    for (QWidget *row : rows) {
        row->setGeometry(0, y, width, int(rowHeight));
        row->show();
        y += int(rowHeight);
    }
    content->resize(width, qMax(y, 1));
    list->verticalScrollBar()->setValue(0);
}

} // namespace PageKit
