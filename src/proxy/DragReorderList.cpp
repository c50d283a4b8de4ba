#include "DragReorderList.h"

#include <algorithm>

#include <QDrag>
#include <QDropEvent>
#include <QMimeData>

DragReorderList::DragReorderList(const QString &dragType, QWidget *parent) : QListWidget(parent), m_dragType(dragType)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

QStringList DragReorderList::mimeTypes() const { return {m_dragType}; }

Qt::DropActions DragReorderList::supportedDropActions() const { return Qt::MoveAction; }

QMimeData *DragReorderList::mimeData(const QList<QListWidgetItem *> &items) const
{
    QList<int> rows;
    for (QListWidgetItem *item : items)
        rows << row(item);
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (int r : rows)
        lines << QString::number(r);
    auto *data = new QMimeData;
    data->setData(m_dragType, lines.join(QLatin1Char('\n')).toLatin1());
    return data;
}

QList<int> DragReorderList::draggedRows(const QMimeData *data) const
{
    QList<int> rows;
    if (!data)
        return rows;
    for (const QByteArray &line : data->data(m_dragType).split('\n')) {
        bool ok = false;
        const int r = line.toInt(&ok);
        if (ok && r >= 0 && r < count() && !rows.contains(r))
            rows << r;
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void DragReorderList::startDrag(Qt::DropActions)
{
    const QList<QListWidgetItem *> items = selectedItems();
    if (items.isEmpty())
        return;
    // The rows are moved by the drop, in the owner's data: nothing is
    // removed here afterwards, whatever the drop answers.
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeData(items));
    drag->exec(Qt::MoveAction);
}

void DragReorderList::dragMoveEvent(QDragMoveEvent *event)
{
    if (!event->mimeData() || !event->mimeData()->hasFormat(m_dragType)) {
        event->ignore();
        return;
    }
    // The view draws the drop line of a gap and scrolls; over a row it
    // draws none. Every gap takes the rows, also one next to a dragged row
    // (which the view alone would refuse).
    const bool gap = gapAt(event->position().toPoint()) >= 0;
    setDropIndicatorShown(gap);
    QListWidget::dragMoveEvent(event);
    if (!gap) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void DragReorderList::dropEvent(QDropEvent *event)
{
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    const QList<int> rows = draggedRows(event->mimeData());
    const int gap = gapAt(event->position().toPoint());
    if (rows.isEmpty() || gap < 0) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    emit rowsDropped(rows, gap);
}

int DragReorderList::gapAt(const QPoint &at) const
{
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return count();
    const QRect rect = visualRect(index);
    const int band = std::clamp(qRound(rect.height() / 5.5), 2, 12);
    if (at.y() - rect.top() < band)
        return index.row();
    if (rect.bottom() - at.y() < band)
        return index.row() + 1;
    return -1;
}

void DragReorderList::chooseAlone(int row)
{
    if (row >= 0)
        setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}
