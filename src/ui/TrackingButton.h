#pragma once

#include "FlatButton.h"

#include <QEvent>
#include <functional>

// A button that reports hovering through one callback with the event type
// (QEvent::Enter or QEvent::Leave). Entry is not reported while a page is
// presented with the mask; leaving always is, so a hover effect is undone.
class TrackingButton : public FlatButton
{
    Q_OBJECT
public:
    explicit TrackingButton(QWidget *parent = nullptr);

    std::function<void(QEvent::Type)> trackingClosure;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
