/*
 * Flips a frame's y axis for Qt: y 157 and height 18 in a parent 190 high become y 15.
 */
#include "AppKitGeometry.h"

QRectF AppKitGeometry::toQt(const QRectF &bottomLeftFrame, qreal parentHeight)
{
    return QRectF(bottomLeftFrame.x(), parentHeight - bottomLeftFrame.y() - bottomLeftFrame.height(),
                  bottomLeftFrame.width(), bottomLeftFrame.height());
}

QRect AppKitGeometry::toQtRect(const QRectF &bottomLeftFrame, qreal parentHeight)
{
    return toQt(bottomLeftFrame, parentHeight).toRect();
}
