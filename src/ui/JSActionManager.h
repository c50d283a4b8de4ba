#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "ShareModel.h"

class AlertVC;
class FlatButton;

// The JavaScript bridge: the service's web pages talk to the client through
// confirm() with a JSON message (JSActionModel). The web page view hands the
// text here only for a main-frame page of the service (ServiceHosts); the
// script learns nothing of the outcome.
//
//   {"funcName":"copy","data":"X"}   X goes to the clipboard, then "copy success"
//   {"funcName":"share","data":"P"}  the share box with promotion code P and the share link
//   {"funcName":"buy","data":"12"}   checked, nothing more
//
// Other names, other letter case and texts that are no JSON object do
// nothing. Main thread.
class JSActionManager : public QObject
{
    Q_OBJECT
public:
    static JSActionManager &shared();

    virtual void handle(const QString &text);
    // Shows the share box: the message, the link below it, items cancel and copy.
    virtual AlertVC *showShareAlert(const QString &text, const QString &link);
    // The share content: the remote configuration's first share entry, or the built-in one.
    static ShareModel shareContent();

public Q_SLOTS:
    // Opens the sender's link in the browser (http(s) with a host only).
    void jumpLink(const QString &linkText);

protected:
    JSActionManager() = default;
};

// Puts a non-empty text on the clipboard; true only when the clipboard then
// holds it.
bool copyToPasteboard(const QString &text);
// "copy success" when copied, "copy failed" otherwise (a HUD over the main window).
void showCopyResult(bool copied);
