/*
 * Builds a cell from a small white text label and a scaling image label, both children that the
 * cell deletes with itself.
 */
#include "TitleCell.h"

#include <QLabel>

#include "Colors.h"
#include "FlatButton.h"
#include "LayoutPin.h"
#include "ListPageParts.h"

TitleCell::TitleCell(QWidget *parent) : QWidget(parent)
{
    titleLabel = ListPageParts::label(this, QString(), 8, plainWhiteColor());
    LayoutPin::appKitFrame(titleLabel, QRectF(20, 4, 100, 20));
    hotImage = new QLabel(this);
    hotImage->setScaledContents(true);
}
