/*
 * The title and font are given once at construction, while the border and colours can be changed
 * later, and hovering goes to a callback instead of a signal.
 */
#pragma once

#include "LayerView.h"

#include <QEvent>
#include <QFont>
#include <functional>
#include <optional>

class QLabel;

// A titled, bordered view that reports hovering like TrackingButton (the mode
// chooser of the connect view uses it).
class ActionItemView : public LayerView
{
    Q_OBJECT
public:
    ActionItemView(const QString &title, const QColor &titleColor, const QFont &font, QWidget *parent = nullptr);

    bool isSelect = false;
    std::optional<qreal> cornerRadiusValue;
    // Receives QEvent::Enter or QEvent::Leave; may be left empty.
    std::function<void(QEvent::Type)> trackingClosure;

    QLabel *titleText() const { return m_titleText; }
    QString title() const { return m_title; }

    void setBorder(const QColor &color, qreal width);
    void setColors(const QColor &border, const QColor &text, const QColor &background);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();

    QLabel *m_titleText = nullptr;
    QString m_title;
    // The starting text colour; setColors changes the label's palette and not this field.
    QColor m_titleColor;
    QFont m_font;
};
