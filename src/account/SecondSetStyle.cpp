/*
 * Supplies the shared look of a group of pages: a root view, text and image buttons, field styling
 * and a few text helpers. Even plain captions are FlatButtons, so label is the base that titles,
 * links and bordered buttons build on. Builders parent their widget to the page but connect no
 * click; the caller does that. Layout goes through place, which lets pages give coordinates from
 * the top.
 */
#include "SecondSetStyle.h"

#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "KeyEquivalentView.h"
#include "LayoutPin.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLineEdit>

#include <cstdio>

namespace SecondSet {

// The view is returned without a parent, so the caller takes it over. The shadow belongs to the
// view and falls 3 downwards.
KeyEquivalentView *makeRootView()
{
    auto *root = new KeyEquivalentView;
    root->resize(int(pageShortSide), int(pageLongSide));
    root->setLayerBackgroundColor(Qt::white);
    auto *shadow = new QGraphicsDropShadowEffect(root);
    shadow->setColor(colorFromHexString(QStringLiteral("#BEC7CD"), 1));
    shadow->setOffset(0, 3);
    shadow->setBlurRadius(10);
    root->setGraphicsEffect(shadow);
    return root;
}

// Turns a frame measured from the top into the bottom-up frame LayoutPin expects. With a page
// height of 400, a box at y 16 and 16 high goes to 400 - 16 - 16 = 368. A pageHeight that differs
// from the real height shifts the child by the difference.
void place(QWidget *child, const QRectF &f, qreal pageHeight)
{
    LayoutPin::appKitFrame(child, QRectF(f.x(), pageHeight - f.y() - f.height(), f.width(), f.height()));
}

FlatButton *label(QWidget *parent, const QString &title, const QColor &color, qreal size, Qt::Alignment alignment,
                  const char *face)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFlatTitle(title, color, AppFont::named(QString::fromLatin1(face), size), alignment);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

FlatButton *imageButton(QWidget *parent, const QString &imageName)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setText(QString());
    button->setLayerBackgroundColor(Qt::transparent);
    button->setImage(ImageAssets::named(imageName));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

FlatButton *closeButton(QWidget *page, qreal pageHeight)
{
    FlatButton *button = imageButton(page, QStringLiteral("close"));
    button->setCursor(Qt::PointingHandCursor);
    place(button, QRectF(16, 16, 16, 16), pageHeight);
    return button;
}

FlatButton *titleLabel(QWidget *page, const QString &title, qreal pageWidth, qreal pageHeight)
{
    FlatButton *titleLab = label(page, title, plainWhiteColor(), 12);
    // Centres a box of fixed width. On a page as wide as pageShortSide it starts at 32, and a page
    // 100 wider moves it to 82.
    place(titleLab, QRectF((pageWidth - (pageShortSide - 64)) / 2, 15, pageShortSide - 64, 18), pageHeight);
    return titleLab;
}

FlatButton *borderedButton(QWidget *parent, const QString &title, qreal radius)
{
    auto *button = label(parent, title, themeColor(), 12);
    button->setCornerRadius(radius);
    button->setLayerBorder(themeColor(), 1);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Changes border, title and enabled state together so that they cannot disagree. The colour is
// passed in full on each call, since the faded one is not kept.
void setBorderedEnabled(FlatButton *button, const QColor &color, bool enabled)
{
    QColor c = color;
    // Replaces the colour's own alpha and does not multiply it: a colour at 0.8 becomes 0.5, not
    // 0.4.
    if (!enabled)
        c.setAlphaF(0.5);
    button->setLayerBorder(c, 1);
    button->setTitleColor(c);
    button->setEnabled(enabled);
    button->update();
}

FlatButton *link(QWidget *parent, const QString &title, Qt::Alignment alignment)
{
    auto *button = label(parent, title, lightTextColor(), 12, alignment);
    button->setImage(ImageAssets::named(QStringLiteral("next")));
    button->setImagePosition(FlatButton::ImagePosition::ImageTrailing);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void styleField(QLineEdit *field, const QString &placeholder)
{
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setAutoFillBackground(false);
    field->setFont(AppFont::named(QStringLiteral("PingFangSC-Regular"), 14));
    // Starts from the field's own palette, so roles not set here, such as the selection colours,
    // stay as they were. The transparent base lets the page show through.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, lightTextColor());
    palette.setColor(QPalette::PlaceholderText, QColor(0xA8, 0xAD, 0xB4));
    field->setPalette(palette);
    field->setPlaceholderText(placeholder);
}

// The bare advance of the text without any margin; callers add their own. Face and size have to
// match those the title is drawn with, or the width will not fit.
qreal titleWidth(const QString &title, const char *face, qreal size)
{
    return QFontMetricsF(AppFont::named(QString::fromLatin1(face), size)).horizontalAdvance(title);
}

// Removes the plain space wherever it occurs, so "12 34 " becomes "1234". Tabs and full-width
// spaces stay.
QString withoutBlanks(const QString &text)
{
    QString out = text;
    out.remove(QLatin1Char(' '));
    return out;
}

void trace(const QString &line)
{
    // The text is passed as an argument and not as the format, so a "%" in it prints as it is. The
    // flush makes the line appear at once even when stdout is a pipe or a file.
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace SecondSet
