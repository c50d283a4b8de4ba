#pragma once

#include <QRectF>

// Frames written for a bottom-left origin (x, y up from the bottom edge of the
// parent) converted to Qt's top-left origin. The one place this is done.
class AppKitGeometry
{
public:
    // y_qt = parentHeight - y - height; x, width and height unchanged.
    static QRectF toQt(const QRectF &bottomLeftFrame, qreal parentHeight);
    // The same conversion rounded to whole pixels.
    static QRect toQtRect(const QRectF &bottomLeftFrame, qreal parentHeight);
};
