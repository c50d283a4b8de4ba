#pragma once

#include <QList>
#include <QScrollArea>

#include <functional>

// The list of the content pages: rows of one height in a scrolling column,
// each a widget that the list keeps and hands back for reuse when it
// reloads (row i gets the view that showed row i before, or none). Main thread.
class RowTable : public QScrollArea
{
    Q_OBJECT
public:
    explicit RowTable(qreal rowHeight, QWidget *parent = nullptr);

    std::function<int()> numberOfRows;
    // The view of row; reusable is the view row had before, or null.
    std::function<QWidget *(int row, QWidget *reusable)> viewForRow;

    void reloadData();
    int rowCount() const { return int(m_rows.size()); }
    QWidget *rowView(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr; }
    qreal rowHeight() const { return m_rowHeight; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutRows();
    qreal m_rowHeight;
    QWidget *m_canvas;
    QList<QWidget *> m_rows;
};
