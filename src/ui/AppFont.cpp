#include "AppFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

QFont sized(const QString &family, QFont::Weight weight, qreal pixelSize)
{
    QFont font(family);
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    // Text of scripts that need no shaping (Latin, Han) is laid out from the
    // font's own character map and advances; only the scripts that need it
    // load the shaper's tables (for the CJK font, hundreds of kilobytes).
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

} // namespace

QString AppFont::cjkFamily()
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const QString &candidate :
             {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"), QStringLiteral("Source Han Sans SC")}) {
            if (families.contains(candidate))
                return candidate;
        }
        return QStringLiteral("Noto Sans CJK SC");
    }();
    return family;
}

QFont AppFont::named(const QString &name, qreal pixelSize)
{
    if (name.startsWith(QLatin1String("PingFangSC-"))) {
        const QString style = name.mid(11);
        QFont::Weight weight = QFont::Normal;
        if (style == QLatin1String("Light"))
            weight = QFont::Light;
        else if (style == QLatin1String("Ultralight") || style == QLatin1String("Thin"))
            weight = QFont::ExtraLight;
        else if (style == QLatin1String("Medium"))
            weight = QFont::Medium;
        else if (style == QLatin1String("Semibold"))
            weight = QFont::DemiBold;
        return sized(cjkFamily(), weight, pixelSize);
    }
    return sized(name, QFont::Normal, pixelSize);
}

QFont AppFont::system(qreal pixelSize)
{
    return sized(cjkFamily(), QFont::Normal, pixelSize);
}

QFont AppFont::boldSystem(qreal pixelSize)
{
    return sized(cjkFamily(), QFont::Bold, pixelSize);
}
