#pragma once

#include <QRectF>
#include <QString>

class FlatButton;
class QLabel;
class QWidget;

// The dark full-window look shared by the reset, QR sign-in and second
// registration pages: the page in #26294A, the dotted map at the top right,
// and the left panel with its background, the logo and the version line.
// Frames are from the page's bottom-left corner; the page is 540 x 410.
namespace DarkStage {

inline constexpr qreal kWidth = 540;
inline constexpr qreal kHeight = 410;
inline constexpr qreal kPanelWidth = 228;

// Builds the background, the map and the left panel into page.
void build(QWidget *page);
// An image view of a named image, scaled to its frame.
QLabel *image(QWidget *parent, const QString &name, const QRectF &bottomLeftFrame);
// A clear, centred flat label.
FlatButton *title(QWidget *parent, const QString &text, const QString &hexColor, qreal size, bool bold,
                  const QRectF &bottomLeftFrame);

} // namespace DarkStage
