/*
 * Creates the widgets that the list pages are put together from and fixes their places through
 * LayoutPin. Most functions make a child of the page or row passed in, which then owns it;
 * pageView and tabButton return widgets without a parent, so the caller must take ownership. Text
 * and marker labels let mouse events through, while rowButton and closeButton receive them.
 */
#include "ListPageParts.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "LayerView.h"
#include "LayoutPin.h"
#include "LinesImages.h"

namespace ListPageParts {

QColor textColor()
{
    return colorFromHexString(QStringLiteral("#D1D1D1"), 1.0);
}

FlatButton *label(QWidget *parent, const QString &title, qreal fontSize, const QColor &color, Qt::Alignment alignment)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFlatTitle(title, color, AppFont::system(fontSize), alignment);
    // A label: clicks go to whatever is under it.
    button->setAttribute(Qt::WA_TransparentForMouseEvents);
    return button;
}

FlatButton *rowLabel(QWidget *row, qreal leftInset, qreal width)
{
    FlatButton *l = label(row, QString(), 10);
    LayoutPin::appKitFrame(l, QRectF(leftInset, 5, width, 14));
    return l;
}

QLabel *rowMarker(QWidget *row, const QString &imageName)
{
    auto *marker = new QLabel(row);
    // Fits a pixmap of any size into the 8.5 box, such as the drawn marker with its side of 9.
    marker->setScaledContents(true);
    marker->setPixmap(LinesImages::named(imageName));
    marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    // With 24-point rows the offset is (24 - 8.5) / 2 = 7.75, the same gap above and below.
    LayoutPin::appKitFrame(marker, QRectF(27.5, (kRowHeight - 8.5) / 2, 8.5, 8.5));
    return marker;
}

FlatButton *rowButton(QWidget *row)
{
    auto *button = new FlatButton(row);
    button->applyFlatStyle();
    button->setText(QString());
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFocusPolicy(Qt::NoFocus);
    // Covers the whole row; labels and markers in the same row ignore the mouse, so clicks on them
    // still arrive here, whatever the stacking.
    LayoutPin::fill(button);
    return button;
}

QWidget *headerBar(QWidget *page, const QList<QPair<QString, qreal>> &titles)
{
    auto *bar = new LayerView(page);
    bar->setObjectName(QStringLiteral("headerBar"));
    bar->setLayerBackgroundColor(slateBlueColor());
    // Frames count from the bottom edge: the bar ends at 268 + 30 = 298, which leaves 37 of the
    // 335-point page above it. The table's top margin of 37 + 30 relies on these numbers, so
    // change them together.
    LayoutPin::appKitFrame(bar, QRectF(0, 268, kPageWidth, 30));
    auto *line = new LayerView(bar);
    line->setLayerBackgroundColor(plainWhiteColor());
    // Counted from the bottom, 29 is the topmost point of the 30-point bar.
    LayoutPin::appKitFrame(line, QRectF(0, 29, kPageWidth, 1));
    for (const auto &[title, inset] : titles) {
        FlatButton *l = label(bar, title, 12);
        LayoutPin::appKitFrame(l, QRectF(inset, 0, 100, 30));
    }
    return bar;
}

FlatButton *closeButton(QWidget *page)
{
    auto *button = new FlatButton(page);
    button->setObjectName(QStringLiteral("closeButton"));
    button->applyFlatStyle();
    button->setText(QString());
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setImage(LinesImages::named(QStringLiteral("xwback")));
    button->setImagePosition(FlatButton::ImagePosition::ImageOnly);
    LayoutPin::appKitFrame(button, QRectF(15, 305, 22, 22));
    return button;
}

QTableWidget *table(QWidget *page)
{
    auto *t = new QTableWidget(0, 1, page);
    t->setObjectName(QStringLiteral("tableView"));
    t->horizontalHeader()->hide();
    t->verticalHeader()->hide();
    // Fixed mode makes the default section size binding, so rows can't be dragged or grow with
    // their content.
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(kRowHeight);
    // The only column takes the full width, so hiding the horizontal scroll bar below cuts nothing
    // off by itself.
    t->horizontalHeader()->setStretchLastSection(true);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setFocusPolicy(Qt::NoFocus);
    t->setShowGrid(false);
    t->setFrameShape(QFrame::NoFrame);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setAutoFillBackground(false);
    t->setStyleSheet(QStringLiteral("QTableWidget { background: transparent; border: none; }"));
    // The viewport is a widget of its own and would otherwise fill its background over the page's
    // colour.
    t->viewport()->setAutoFillBackground(false);
    // Rows start below the header bar, which sits over the top of the list area.
    LayoutPin::fill(t, QMarginsF(0, 37 + 30, 0, 0));
    return t;
}

FlatButton *tabButton(const QString &title)
{
    // Has no parent, so whoever calls this must delete it or give it one.
    auto *button = new FlatButton;
    button->applyFlatStyle();
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFlatTitle(title, textColor(), AppFont::system(12), Qt::AlignHCenter);
    return button;
}

QWidget *pageView()
{
    auto *view = new LayerView;
    view->setGeometry(0, 0, int(pageShortSide), int(pageLongSide));
    return view;
}

void paintPage(QWidget *page)
{
    // A page that is not a LayerView, or a null one, is left as it is.
    if (auto *layer = qobject_cast<LayerView *>(page)) {
        layer->setLayerBackgroundColor(slateBlueColor());
        layer->setLayerBorder(slateBlueColor(), 1);
    }
}

void styleTabs(FlatButton *chosen, FlatButton *other)
{
    chosen->setTitleColor(themeColor());
    // The border keeps its colour and only its width changes: 0.5 shows it, 0 hides it. Neither
    // button may be null.
    chosen->setLayerBorder(chosen->layerBorderColor(), 0.5);
    other->setTitleColor(textColor());
    other->setLayerBorder(other->layerBorderColor(), 0);
}

} // namespace ListPageParts
