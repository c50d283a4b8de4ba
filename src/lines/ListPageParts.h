#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class FlatButton;
class QLabel;
class QTableWidget;
class QWidget;

// Building blocks shared by the game and line list pages: their labels,
// marker images, header bar, close button and table.
namespace ListPageParts {

inline constexpr qreal kPageWidth = 465;
inline constexpr qreal kPageHeight = 335;
inline constexpr int kRowHeight = 24;

QColor textColor(); // "#D1D1D1"

// The page's own view (a layer view of the list page's size).
QWidget *pageView();
// Gives the page its slate-blue fill and 1-point border. The base page's set-up
// paints every page white, so this runs after it.
void paintPage(QWidget *page);
// A flat button used as a label: left-aligned, clear background, one line.
FlatButton *label(QWidget *parent, const QString &title, qreal fontSize, const QColor &color = textColor(),
                  Qt::Alignment alignment = Qt::AlignLeft);
// A row label pinned 5 points above the row's bottom edge, at a left inset.
FlatButton *rowLabel(QWidget *row, qreal leftInset, qreal width);
// The 8.5 x 8.5 row marker at left inset 27.5, vertically centred.
QLabel *rowMarker(QWidget *row, const QString &imageName);
// A clear, flat button over the whole row.
FlatButton *rowButton(QWidget *row);
// The bar over the table: background, a white top line and the column titles
// at their left insets.
QWidget *headerBar(QWidget *page, const QList<QPair<QString, qreal>> &titles);
// The 22 x 22 close button at (15, 305).
FlatButton *closeButton(QWidget *page);
// The table of rows: one column, 24-point rows, no selection, focus, editing
// or type-to-select, clear background; under the header bar.
QTableWidget *table(QWidget *page);
// A tab button that the pages carry but never place.
FlatButton *tabButton(const QString &title);
// Marks one of the two tab buttons as chosen (theme title, thin border).
void styleTabs(FlatButton *chosen, FlatButton *other);

} // namespace ListPageParts
