#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class BaseVC;
class FlatButton;
class LayerView;
class QLabel;
class QLineEdit;
class QWidget;

// The building blocks of the account pages, placed at frames measured from
// the parent's bottom-left corner (and kept there when the parent resizes).
class AccountWidgets
{
public:
    // A flat button with a clear background and a title in colour at size
    // (system font); alignment Qt::AlignHCenter unless given.
    static FlatButton *titleButton(QWidget *parent, const QRectF &frame, const QString &title, const QColor &color,
                                   qreal fontSize, Qt::Alignment alignment = Qt::AlignHCenter);
    // A flat button that shows the named image stretched to its frame.
    static FlatButton *imageButton(QWidget *parent, const QRectF &frame, const QString &imageName);
    // A plain view filled with colour (the pages' separator lines and strips).
    static LayerView *colorView(QWidget *parent, const QRectF &frame, const QColor &color);
    // An image view of the named image, stretched to its frame.
    static QLabel *imageView(QWidget *parent, const QRectF &frame, const QString &imageName);
    // Styles a text field for the dark pages: no border, clear background, text
    // in textColor and the placeholder in plainWhiteColor at size 14.
    static void styleField(QLineEdit *field, const QColor &textColor, const QString &placeholder);
    // The dark side panel of the 540 x 410 account detail pages: the page's
    // overlay background, the #1A1C36 panel at x 106 (laid out for a 694 x 500
    // panel, it keeps its place and the page clips what lies past its edges),
    // and the page's back button brought inside the page. Answers the panel.
    static LayerView *darkSidePanel(BaseVC &page);
};
