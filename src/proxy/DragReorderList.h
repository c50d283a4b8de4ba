#pragma once

#include <QList>
#include <QListWidget>
#include <QString>

// A list of the proxy windows whose rows the user selects several at a time
// and reorders by dragging. A drag carries the row numbers of the selected
// rows, ascending, as decimal text (one a line) under the list's own drag
// type; a drop lands in a gap between rows and is handed to the owner as
// rowsDropped(rows, gap), which moves its data with moveDroppedRows() and
// fills the list again. A drop onto a row itself is refused. Main thread.
class DragReorderList : public QListWidget
{
    Q_OBJECT
public:
    DragReorderList(const QString &dragType, QWidget *parent = nullptr);
    QString dragType() const { return m_dragType; }
    // The rows that the drag data names: numbers of rows of this list,
    // ascending, each once; anything else is skipped.
    QList<int> draggedRows(const QMimeData *data) const;
    // Makes the row the current one and the only chosen one (none for -1).
    void chooseAlone(int row);
    // Where a drop at a point of the viewport lands: the gap above a row
    // when the point is near the row's top edge, the gap below it near its
    // bottom edge (the edge band of Qt's item views: a 5.5th of the row's
    // height, 2 to 12 pixels); -1 over the rest of a row, a drop onto the
    // row, which is refused. Below the last row: the end of the list.
    int gapAt(const QPoint &at) const;

Q_SIGNALS:
    // `gap` is the row the dropped rows go above (the row count: the end).
    void rowsDropped(const QList<int> &rows, int gap);

protected:
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override;
    Qt::DropActions supportedDropActions() const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QString m_dragType;
};

// Moves the dragged rows (ascending) of a list to the gap above row `gap`:
// rows above the gap end just above it and rows below it just below, each
// group in its order. Rows 0 and 1 of five to the gap above row 3 give
// 2, 0, 1, 3, 4; row 3 to the gap above row 0 gives 3, 0, 1, 2, 4.
// Returns where row `followed` is afterwards (-1 stays -1).
template <typename T>
int moveDroppedRows(QList<T> &list, const QList<int> &rows, int gap, int followed = -1)
{
    int above = 0, below = 0;
    for (int row : rows) {
        const int from = row < gap ? row + above : row;
        const int to = row < gap ? gap - 1 : gap + below;
        list.move(from, to);
        if (followed == from)
            followed = to;
        else if (followed >= 0 && from < followed && followed <= to)
            --followed;
        else if (followed >= 0 && to <= followed && followed < from)
            ++followed;
        if (row < gap)
            --above;
        else
            ++below;
    }
    return followed;
}
