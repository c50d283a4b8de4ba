/*
 * Looks up a pixmap by name in ImageAssets and draws a substitute only when that returns a null
 * one. A name with neither an asset nor a drawing gives a null pixmap.
 */
#include "LinesImages.h"

#include <QPainter>
#include <QPainterPath>

#include "ImageAssets.h"

namespace {

QPixmap canvas(qreal side)
{
    return ImageAssets::canvas(side);
}

QPixmap drawBack()
{
    QPixmap p = canvas(22);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    // The stroke runs from the upper right to a tip at (8, 11), half of the 22 side, and back,
    // giving a left-pointing arrow.
    arrow.moveTo(14, 5);
    arrow.lineTo(8, 11);
    arrow.lineTo(14, 17);
    painter.setPen(QPen(QColor(0xD1, 0xD1, 0xD1), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrow);
    return p;
}

QPixmap drawMarker(bool selected)
{
    QPixmap p = canvas(9);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xD1, 0xD1, 0xD1), 1.0));
    painter.setBrush(selected ? QColor(0xFF, 0x88, 0x3E) : QColor(Qt::transparent));
    // The circle spans 0.75 to 8.25; its 1-wide outline adds 0.5, so it ends at 8.75, inside the 9
    // side.
    painter.drawEllipse(QRectF(0.75, 0.75, 7.5, 7.5));
    return p;
}

} // namespace

QPixmap LinesImages::named(const QString &name)
{
    const QPixmap shipped = ImageAssets::named(name);
    if (!shipped.isNull())
        return shipped;
    if (name == QLatin1String("xwback"))
        return drawBack();
    if (name == QLatin1String("xwline"))
        return drawMarker(false);
    if (name == QLatin1String("xwlinesel"))
        return drawMarker(true);
    return QPixmap();
}
