#pragma once

#include <QRectF>
#include <QWidget>

// Placing controls of the purchase pages in their fixed-size views.
namespace PageKit {

// A plain view of the given size: the view of a fixed-size page.
QWidget *fixedView(qreal width, qreal height);
// Places child at x and a distance from the parent's top edge (the parent's
// height at the time of the call), keeping its distance from the bottom.
void placeTop(QWidget *child, qreal x, qreal top, qreal width, qreal height);
// Centred horizontally in the parent.
void placeTopCentred(QWidget *child, qreal top, qreal width, qreal height);

} // namespace PageKit

class QScrollArea;

namespace PageKit {

// A vertical list: rows of a fixed height stacked from the top in a scroll
// area without frame; the rows are the owner's (made with the list's
// content as parent).
QScrollArea *makeList(QWidget *parent, const QColor &background);
QWidget *listContent(QScrollArea *list);
// Lays the content's rows out from the top: row i at i * rowHeight.
void layoutRows(QScrollArea *list, const QList<QWidget *> &rows, qreal rowHeight);

} // namespace PageKit
