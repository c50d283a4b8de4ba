#include "MouseAbleButton.h"

#include <QEnterEvent>
#include <QMouseEvent>

MouseAbleButton::MouseAbleButton(QWidget *parent) : FlatButton(parent) {}

void MouseAbleButton::setupTrackingArea(std::function<void()> entered)
{
    m_areas.append(QRect(0, 0, 138, 188));
    m_inside.append(false);
    setMouseTracking(true);
    enteredAction = std::move(entered);
}

void MouseAbleButton::trackMouse(const QPoint &position, bool inside)
{
    for (qsizetype i = 0; i < m_areas.size(); ++i) {
        const bool now = inside && m_areas.at(i).contains(position);
        if (now == m_inside.at(i))
            continue;
        m_inside[i] = now;
        if (now) {
            if (enteredAction)
                enteredAction();
        } else if (exitAction) {
            exitAction();
        }
    }
}

void MouseAbleButton::enterEvent(QEnterEvent *event)
{
    FlatButton::enterEvent(event);
    trackMouse(event->position().toPoint(), true);
}

void MouseAbleButton::leaveEvent(QEvent *event)
{
    FlatButton::leaveEvent(event);
    trackMouse(QPoint(), false);
}

void MouseAbleButton::mouseMoveEvent(QMouseEvent *event)
{
    FlatButton::mouseMoveEvent(event);
    trackMouse(event->position().toPoint(), rect().contains(event->position().toPoint()));
}
