#pragma once

#include <QColor>
#include <QString>

// The client's palette and fixed lengths. The colours are created once, on
// first read (thread-safe), and the same object is returned on every read.

// A colour from a hex text: every "#" is removed; six digits are read as
// RRGGBB over 255, three as RGB over 15; any other length gives opaque white
// (alpha not applied). An unreadable component reads as 0.
QColor colorFromHexString(const QString &hexString, qreal alpha);

const QColor &themeColor();             // #26294A
const QColor &lightTextColor();         // #D1D1D1
const QColor &plainWhiteColor();        // FFFFFF
const QColor &slateBlueColor();         // #304270
const QColor &accentOrangeColor();      // #FF883E
const QColor &lightBorderColor();       // #D7D7D7
const QColor &pageBackgroundColor();    // #26294A
const QColor &actionBlueColor();        // #1473E6
const QColor &overlayBackgroundColor(); // #1A1C26 at alpha 0.8

inline constexpr qreal sheetWidth = 600.0;
inline constexpr qreal sheetHeight = 450.0;
inline constexpr qreal pageShortSide = 181.0;
inline constexpr qreal pageLongSide = 207.0;
inline constexpr qreal layoutScale = 1.0;
inline constexpr qreal listWidth = 375.0;

enum class FontWeight { light, regular, ultralight };
// "PingFangSC-Light", "PingFangSC-Regular", "PingFangSC-Ultralight".
QString fontName(FontWeight weight);
