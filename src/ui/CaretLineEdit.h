#pragma once

#include <QColor>
#include <QLineEdit>

// A line edit whose insertion point has a colour of its own (the text keeps
// its colour). The pages' fields turn it white when they take focus, for the
// dark page background.
class CaretLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CaretLineEdit(QWidget *parent = nullptr);

    // Invalid (the default): the text colour.
    void setInsertionPointColor(const QColor &color);
    QColor insertionPointColor() const { return m_caretColor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_caretColor;
};
