#include "RowTable.h"

#include <QResizeEvent>

RowTable::RowTable(qreal rowHeight, QWidget *parent) : QScrollArea(parent), m_rowHeight(rowHeight)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    m_canvas = new QWidget;
    m_canvas->setAutoFillBackground(false);
    setWidget(m_canvas);
    viewport()->setAutoFillBackground(false);
    // The rows draw their own backgrounds; between them the page shows through.
    setStyleSheet(QStringLiteral("RowTable { background: transparent; }"));
    viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
}

void RowTable::reloadData()
{
    const int count = numberOfRows ? qMax(0, numberOfRows()) : 0;
    QList<QWidget *> rows;
    for (int row = 0; row < count; ++row) {
        QWidget *reusable = row < m_rows.size() ? m_rows.at(row) : nullptr;
        QWidget *view = viewForRow ? viewForRow(row, reusable) : nullptr;
        if (reusable && view != reusable)
            reusable->deleteLater();
        if (view) {
            view->setParent(m_canvas);
            view->show();
        }
        rows << view;
    }
    for (int row = count; row < m_rows.size(); ++row)
        if (m_rows.at(row))
            m_rows.at(row)->deleteLater();
    m_rows = rows;
    layoutRows();
}

void RowTable::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    layoutRows();
}

void RowTable::layoutRows()
{
    const int width = viewport()->width();
    const int height = int(m_rowHeight);
    for (int row = 0; row < m_rows.size(); ++row)
        if (m_rows.at(row))
            m_rows.at(row)->setGeometry(0, row * height, width, height);
    m_canvas->resize(width, int(m_rows.size()) * height);
}
