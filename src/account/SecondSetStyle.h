#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class FlatButton;
class KeyEquivalentView;
class QLineEdit;
class QWidget;

// The look shared by the second set of account pages: a white page with a
// soft shadow, flat buttons in PingFang faces, borderless fields with light
// grey text, and layouts written as frames from the page's top-left corner.
namespace SecondSet {

inline constexpr const char *kDefaultLoading = "正在请求...";

// The page's root view: white, with the shadow #BEC7CD, offset (0, 3), blur 10.
KeyEquivalentView *makeRootView();
// Places child at a frame measured from the top-left corner of a page of the
// given height (kept at the same distance from the bottom when it resizes).
void place(QWidget *child, const QRectF &topLeftFrame, qreal pageHeight);
// A flat button with a clear background used as a label or link.
FlatButton *label(QWidget *parent, const QString &title, const QColor &color, qreal size,
                  Qt::Alignment alignment = Qt::AlignHCenter, const char *face = "PingFangSC-Regular");
// A flat button that only shows the named image.
FlatButton *imageButton(QWidget *parent, const QString &imageName);
// The page's close button: the image "close" at 16, 16 (16 x 16) from the
// top-left corner, with the pointing-hand cursor.
FlatButton *closeButton(QWidget *page, qreal pageHeight);
// The page's title: white at size 12, centred in a strip pageShortSide - 64
// wide at 15 from the top, 18 high.
FlatButton *titleLabel(QWidget *page, const QString &title, qreal pageWidth, qreal pageHeight);
// A bordered main or code button (border 1, the given corner radius).
FlatButton *borderedButton(QWidget *parent, const QString &title, qreal radius);
// Sets a bordered button's border and title to color (alpha 0.5 when
// disabled) and its enabled flag.
void setBorderedEnabled(FlatButton *button, const QColor &color, bool enabled);
// A link: title, then the image "next" to its right, in #D1D1D1 at size 12.
FlatButton *link(QWidget *parent, const QString &title, Qt::Alignment alignment);
// The borderless field style: size 14, text #D1D1D1, grey placeholder.
void styleField(QLineEdit *field, const QString &placeholder);
// Width of a title in a font face at a size, plus extra.
qreal titleWidth(const QString &title, const char *face, qreal size);
// Removes every blank (U+0020) from text.
QString withoutBlanks(const QString &text);
// A debug line of the pages on standard output (never with secrets).
void trace(const QString &line);

} // namespace SecondSet
