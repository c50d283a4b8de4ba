#pragma once

#include <QFont>
#include <QString>

// Fonts by the names the pages use. A size is in logical pixels (one point of
// the page layouts is one logical pixel). The platform faces "PingFangSC-*"
// and the system font map to a CJK sans face (Noto Sans CJK SC) of the
// matching weight; any other name is used as a family name.
class AppFont
{
public:
    static QFont named(const QString &name, qreal pixelSize);
    static QFont system(qreal pixelSize);
    static QFont boldSystem(qreal pixelSize);
    // The family every mapped face uses.
    static QString cjkFamily();
};
