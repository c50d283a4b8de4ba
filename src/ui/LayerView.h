#pragma once

#include <QColor>
#include <QWidget>

// A plain view with a background layer: a fill, a border and a corner radius.
// The root view of most pages.
class QPainter;

class LayerView : public QWidget
{
    Q_OBJECT
public:
    explicit LayerView(QWidget *parent = nullptr);

    void setLayerBackgroundColor(const QColor &color);
    QColor layerBackgroundColor() const { return m_background; }
    void setLayerBorder(const QColor &color, qreal width);
    QColor layerBorderColor() const { return m_borderColor; }
    qreal layerBorderWidth() const { return m_borderWidth; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }

    // Paints a layer: the rounded background (when not transparent) and the
    // border inside the bounds (when wider than 0). Shared with FlatButton.
    static void paintLayer(QPainter &painter, const QRectF &bounds, const QColor &background,
                           const QColor &borderColor, qreal borderWidth, qreal cornerRadius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_background;
    QColor m_borderColor;
    qreal m_borderWidth = 0;
    qreal m_cornerRadius = 0;
};
