#pragma once

#include "BaseVC.h"

// A page that covers the whole main window (540 x 410) and follows the
// interface language: its view is a layer view of the window's size,
// setupUI() builds its widgets once, and retranslate() sets their texts, at
// load and again at every language change. Main thread.
class WindowPage : public BaseVC
{
    Q_OBJECT
public:
    using BaseVC::BaseVC;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

    virtual void setupUI() = 0;
    virtual void retranslate() = 0;
};
