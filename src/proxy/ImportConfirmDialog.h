#pragma once

#include "ImportConfirmation.h"
#include "ProxyWindow.h"

class QListWidget;

// Shows the server profiles that a link, a QR code or a feed would add or
// change, and asks before anything is added.
class ImportConfirmDialog : public ProxyWindow
{
    Q_OBJECT
public:
    explicit ImportConfirmDialog(const ImportConfirmation::Request &request, QWidget *parent = nullptr);
    QListWidget *list = nullptr;
    // Installs the dialog as the process's way of asking (non-blocking).
    static void install();
};
