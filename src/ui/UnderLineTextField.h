#pragma once

#include <QColor>
#include <QLineEdit>

// A text field with a 1-pixel line along its bottom edge.
class UnderLineTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit UnderLineTextField(QWidget *parent = nullptr);

    void setLineColor(const QColor &color);
    QColor lineColor() const { return m_lineColor; }
    QRect underlineRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_lineColor;
};
