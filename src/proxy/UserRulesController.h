#pragma once

#include "ProxyWindow.h"

class QPlainTextEdit;

// The user rules editor: the text of user-rule.txt; OK saves it, regenerates
// the PAC file and tells the user the outcome. Main thread.
class UserRulesController : public ProxyWindow
{
    Q_OBJECT
public:
    explicit UserRulesController(QWidget *parent = nullptr);
    void didOK();
    void didCancel();
    QPlainTextEdit *userRulesView = nullptr;
};
