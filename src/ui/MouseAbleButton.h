#pragma once

#include "FlatButton.h"

#include <QList>
#include <QRect>
#include <functional>

// A button that reports the mouse entering and leaving its tracking areas
// (the product cards of the purchase pages use it).
class MouseAbleButton : public FlatButton
{
    Q_OBJECT
public:
    explicit MouseAbleButton(QWidget *parent = nullptr);

    std::function<void()> enteredAction = [] {};
    std::function<void()> exitAction = [] {};

    // Tracks the fixed rectangle 0, 0, 138 x 188 (whatever the button's size)
    // and makes entered the entered action.
    void setupTrackingArea(std::function<void()> entered);
    QList<QRect> trackingAreas() const { return m_areas; }

    // Reports entry into and exit from the tracking areas at a point of the
    // button (mouse moves end here; public for tests).
    void trackMouse(const QPoint &position, bool inside);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QList<QRect> m_areas;
    QList<bool> m_inside;
};
