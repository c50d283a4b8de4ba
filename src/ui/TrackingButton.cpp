/*
 * Forwards hover events to trackingClosure when one is set; neither override calls the FlatButton
 * handler.
 */
#include "TrackingButton.h"

#include "BaseVC.h"

TrackingButton::TrackingButton(QWidget *parent) : FlatButton(parent) {}

void TrackingButton::enterEvent(QEnterEvent *)
{
    if (isPresentationMaskShown())
        return;
    if (trackingClosure)
        trackingClosure(QEvent::Enter);
}

void TrackingButton::leaveEvent(QEvent *)
{
    if (trackingClosure)
        trackingClosure(QEvent::Leave);
}
