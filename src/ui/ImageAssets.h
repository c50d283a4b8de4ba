#pragma once

#include <QPixmap>
#include <QString>

// The named images of the toolkit ("loading", "hud_success", "close", "cry",
// "jsBack"). An image of the name in the application's resources
// (":/images/<name>.svg" or ".png") wins; otherwise a drawn stand-in of the
// same meaning is used. Each image is made once per application object.
class ImageAssets
{
public:
    // The image at its logical size (device pixel ratio 2); null for an
    // unknown name without a resource.
    static QPixmap named(const QString &name);
    // A transparent square of the given logical side at device pixel ratio 2,
    // for drawing a stand-in image.
    static QPixmap canvas(qreal side);
    // How many images the cache holds (tests).
    static int cachedImageCount();
};
