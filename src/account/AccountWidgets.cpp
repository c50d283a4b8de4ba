#include "AccountWidgets.h"

#include "AppFont.h"
#include "BaseVC.h"
#include "Colors.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayerView.h"
#include "LayoutPin.h"

#include <QLabel>
#include <QLineEdit>

FlatButton *AccountWidgets::titleButton(QWidget *parent, const QRectF &frame, const QString &title,
                                        const QColor &color, qreal fontSize, Qt::Alignment alignment)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setLayerBackgroundColor(Qt::transparent);
    button->setFlatTitle(title, color, AppFont::system(fontSize), alignment);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    LayoutPin::appKitFrame(button, frame);
    return button;
}

FlatButton *AccountWidgets::imageButton(QWidget *parent, const QRectF &frame, const QString &imageName)
{
    auto *button = new FlatButton(parent);
    button->applyFlatStyle();
    button->setText(QString());
    button->setLayerBackgroundColor(Qt::transparent);
    button->setImage(ImageAssets::named(imageName));
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    LayoutPin::appKitFrame(button, frame);
    return button;
}

LayerView *AccountWidgets::colorView(QWidget *parent, const QRectF &frame, const QColor &color)
{
    auto *view = new LayerView(parent);
    view->setLayerBackgroundColor(color);
    LayoutPin::appKitFrame(view, frame);
    return view;
}

QLabel *AccountWidgets::imageView(QWidget *parent, const QRectF &frame, const QString &imageName)
{
    auto *label = new QLabel(parent);
    label->setPixmap(ImageAssets::named(imageName));
    label->setScaledContents(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    LayoutPin::appKitFrame(label, frame);
    return label;
}

void AccountWidgets::styleField(QLineEdit *field, const QColor &textColor, const QString &placeholder)
{
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setAutoFillBackground(false);
    field->setFont(AppFont::system(14));
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, textColor);
    palette.setColor(QPalette::PlaceholderText, plainWhiteColor());
    field->setPalette(palette);
    field->setPlaceholderText(placeholder);
}

LayerView *AccountWidgets::darkSidePanel(BaseVC &page)
{
    QWidget *root = page.view();
    if (auto *layer = qobject_cast<LayerView *>(root))
        layer->setLayerBackgroundColor(overlayBackgroundColor());
    auto *panel = new LayerView(root);
    panel->setLayerBackgroundColor(colorFromHexString(QStringLiteral("#1A1C36"), 1));
    LayoutPin::appKitFrame(panel, QRectF(106, 0, 434, 410));
    // The common back button sits above the 410-point page: it is brought
    // inside so that it shows and works.
    LayoutPin::appKitFrame(page.addBackButton(), QRectF(111, 372, 60, 30));
    return panel;
}
