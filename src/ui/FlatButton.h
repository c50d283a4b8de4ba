#pragma once

#include "FlatTitleButtonCell.h"

#include <QPixmap>
#include <QPushButton>
#include <memory>
#include <optional>

// The push button of the client's pages. As created it draws like any push
// button; applyFlatStyle() gives it the flat look that nearly every button of
// the pages has: no bezel, a filled background (white unless changed), an
// optional border and corner radius, and the title drawn by a
// FlatTitleButtonCell in its own colour. Titles are always plain text.
class FlatButton : public QPushButton
{
    Q_OBJECT
public:
    enum class ImagePosition { ImageOnly, ImageLeading, ImageTrailing };

    explicit FlatButton(QWidget *parent = nullptr);
    explicit FlatButton(const QString &title, QWidget *parent = nullptr);
    ~FlatButton() override;

    // Replaces the drawing with a new flat cell, turns the border off and
    // fills the background white.
    void applyFlatStyle();
    // The flat cell; null until applyFlatStyle().
    FlatTitleButtonCell *flatCell() const { return m_cell.get(); }
    // The flat cell's title colour; for a plain button the colour given with
    // setFlatTitle (when the title is not empty), else transparent.
    QColor flatTitleColor() const;
    void setFlatTitle(const QString &title, const QColor &color, const QFont &font,
                      Qt::Alignment alignment = Qt::AlignHCenter);
    void setTitleColor(const QColor &color);

    // The background layer of a flat button.
    void setLayerBackgroundColor(const QColor &color);
    QColor layerBackgroundColor() const { return m_background; }
    void setLayerBorder(const QColor &color, qreal width);
    QColor layerBorderColor() const { return m_borderColor; }
    qreal layerBorderWidth() const { return m_borderWidth; }
    void setCornerRadius(qreal radius);

    // An image drawn alone (scaled to the button, axes independently) or before the title.
    void setImage(const QPixmap &image);
    QPixmap image() const { return m_image; }
    void setImagePosition(ImagePosition position);
    ImagePosition imagePosition() const { return m_imagePosition; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Titles may come from outside: an "&" in one is a character, never a
    // keyboard mnemonic, so mnemonic shortcuts are not taken.
    bool event(QEvent *event) override;

private:
    std::unique_ptr<FlatTitleButtonCell> m_cell;
    std::optional<QColor> m_plainTitleColor;
    QColor m_background;
    QColor m_borderColor;
    qreal m_borderWidth = 0;
    qreal m_cornerRadius = 0;
    QPixmap m_image;
    ImagePosition m_imagePosition = ImagePosition::ImageOnly;
};
