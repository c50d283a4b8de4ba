#include "Colors.h"

#include "base/HexDigit.h"

namespace {

// Reads a leading hexadecimal number like a text scanner: leading white space
// skipped, an optional 0x prefix, then hex digits up to the first other
// character; nothing readable gives 0.
quint32 scanHex(const QString &part)
{
    qsizetype i = 0;
    while (i < part.size() && part.at(i).isSpace())
        ++i;
    auto digit = [](QChar c) { return hexDigitValue(c.unicode()); };
    if (i + 2 < part.size() && part.at(i) == u'0' && (part.at(i + 1) == u'x' || part.at(i + 1) == u'X')
        && digit(part.at(i + 2)) >= 0)
        i += 2;
    quint64 value = 0;
    for (; i < part.size(); ++i) {
        const int d = digit(part.at(i));
        if (d < 0)
            break;
        value = qMin<quint64>(value * 16 + quint64(d), 0xFFFFFFFFULL);
    }
    return quint32(value);
}

} // namespace

QColor colorFromHexString(const QString &hexString, qreal alpha)
{
    QString hex = hexString;
    hex.remove(u'#');
    const qsizetype length = hex.size();
    if (length != 6 && length != 3)
        return QColor(Qt::white);
    const qsizetype part = length / 3;
    const qreal scale = length == 6 ? 255.0 : 15.0;
    const qreal red = qMin<qreal>(1.0, scanHex(hex.mid(0, part)) / scale);
    const qreal green = qMin<qreal>(1.0, scanHex(hex.mid(part, part)) / scale);
    const qreal blue = qMin<qreal>(1.0, scanHex(hex.mid(2 * part, part)) / scale);
    return QColor::fromRgbF(float(red), float(green), float(blue), float(qBound<qreal>(0.0, alpha, 1.0)));
}

#define VELTO_COLOR(fn, hex, alpha)                                                                                    \
    const QColor &fn()                                                                                                 \
    {                                                                                                                  \
        static const QColor value = colorFromHexString(QStringLiteral(hex), alpha);                                    \
        return value;                                                                                                  \
    }

VELTO_COLOR(themeColor, "#26294A", 1.0)
VELTO_COLOR(lightTextColor, "#D1D1D1", 1.0)
VELTO_COLOR(plainWhiteColor, "FFFFFF", 1.0)
VELTO_COLOR(slateBlueColor, "#304270", 1.0)
VELTO_COLOR(accentOrangeColor, "#FF883E", 1.0)
VELTO_COLOR(lightBorderColor, "#D7D7D7", 1.0)
VELTO_COLOR(pageBackgroundColor, "#26294A", 1.0)
VELTO_COLOR(actionBlueColor, "#1473E6", 1.0)

#undef VELTO_COLOR

const QColor &overlayBackgroundColor()
{
    static const QColor value = [] {
        QColor c = colorFromHexString(QStringLiteral("#1A1C26"), 1.0);
        c.setAlphaF(0.8f);
        return c;
    }();
    return value;
}

QString fontName(FontWeight weight)
{
    switch (weight) {
    case FontWeight::light:
        return QStringLiteral("PingFangSC-Light");
    case FontWeight::regular:
        return QStringLiteral("PingFangSC-Regular");
    case FontWeight::ultralight:
        return QStringLiteral("PingFangSC-Ultralight");
    }
    return QStringLiteral("PingFangSC-Regular");
}
