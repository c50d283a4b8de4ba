#pragma once

#include <QPixmap>
#include <QString>

// The images of the game and line pages ("xwback", "xwline", "xwlinesel"):
// the application's image of that name when it has one, else a drawn
// stand-in of the same meaning.
class LinesImages
{
public:
    static QPixmap named(const QString &name);
};
