#pragma once

#include "ProxyWindow.h"

class QLabel;
class QProgressBar;
class QPushButton;

// Shown while quitting waits for server passwords on their way to the
// keyring: how many are left, and a button to quit without them (those then
// ask for their password at the next start). Closing the window is the same
// as that button.
class KeyringQuitDialog : public ProxyWindow
{
    Q_OBJECT
public:
    explicit KeyringQuitDialog(int left, QWidget *parent = nullptr);
    // The writes left; the bar counts those done since the dialog was made.
    void setLeft(int left);

    QLabel *leftLabel = nullptr;
    QProgressBar *bar = nullptr;
    QPushButton *quitAnywayButton = nullptr;

Q_SIGNALS:
    void quitAnyway();
};
